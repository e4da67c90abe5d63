#include "json/utf8.h"

namespace norvane {

namespace {

// Length of the well-formed sequence at the start of `p` (positive), or minus the length of the
// maximal ill-formed subpart there (Unicode's rule for replacement).
long scanSequence(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t lead = p[0];
  if (lead < 0x80) return 1;
  int trailing = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the first trailing byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead == 0xE0) {
    trailing = 2, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    trailing = 2;
  } else if (lead == 0xED) {
    trailing = 2, high = 0x9F;
  } else if (lead == 0xF0) {
    trailing = 3, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trailing = 3;
  } else if (lead == 0xF4) {
    trailing = 3, high = 0x8F;
  } else {
    return -1;
  }
  std::size_t i = 1;
  for (int k = 0; k < trailing; ++k, ++i) {
    if (i >= n || p[i] < low || p[i] > high) return -static_cast<long>(i);
    low = 0x80, high = 0xBF;
  }
  return static_cast<long>(i);
}

}  // namespace

bool isValidUTF8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const long step = scanSequence(bytes.data() + i, bytes.size() - i);
    if (step < 0) return false;
    i += static_cast<std::size_t>(step);
  }
  return true;
}

std::string repairedUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const long step = scanSequence(p + i, bytes.size() - i);
    if (step > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(step)));
      i += static_cast<std::size_t>(step);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-step);
    }
  }
  return out;
}

}  // namespace norvane
