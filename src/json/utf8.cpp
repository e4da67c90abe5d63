#include "json/utf8.h"

#include <unicode/utf8.h>

#include <cstring>

#include "logging/log_text.h"

namespace norvane {

namespace {

// Calls `visit(codePoint, start, end)` for each code point of `bytes` in order, with a negative
// code point for each maximal ill-formed subpart (ICU applies Unicode's rule for replacement);
// stops early when `visit` returns false.
template <class Visit>
void decode(std::span<const std::uint8_t> bytes, Visit&& visit) {
  // ICU's macros need unsigned bytes: with plain char, a trail byte check would pass 0x80 - 0x80.
  const std::uint8_t* s = bytes.data();
  const std::size_t length = bytes.size();
  for (std::size_t i = 0; i < length;) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!visit(c, start, i)) return;
  }
}

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

bool isValidUTF8(std::span<const std::uint8_t> bytes) {
  // An ASCII prefix is valid as it stands and ends on a character boundary.
  std::size_t ascii = 0;
  for (std::uint64_t w; ascii + 8 <= bytes.size(); ascii += 8) {
    std::memcpy(&w, bytes.data() + ascii, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  bytes = bytes.subspan(ascii);
  bool valid = true;
  decode(bytes, [&](UChar32 c, std::size_t, std::size_t) { return valid = c >= 0; });
  return valid;
}

std::string repairedUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode(asBytes(bytes), [&](UChar32 c, std::size_t start, std::size_t end) {
    if (c >= 0)
      out.append(bytes.substr(start, end - start));
    else
      out.append("\xEF\xBF\xBD");
    return true;
  });
  return out;
}

std::vector<char32_t> utf8CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  decode(asBytes(text), [&](UChar32 c, std::size_t, std::size_t) {
    out.push_back(c >= 0 ? static_cast<char32_t>(c) : kReplacementCharacter);
    return true;
  });
  return out;
}

std::string escapedForLog(std::string_view text) {
  // The added backslashes stand before ASCII bytes, so they change no UTF-8 sequence.
  std::string quoted;
  quoted.reserve(text.size());
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return escapedLogText(quoted);
}

}  // namespace norvane
