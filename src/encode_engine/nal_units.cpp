/*
 * Converts access units between Annex B, where start codes separate the units, and the
 * length-prefixed form. splitAnnexB finds the unit boundaries; convertAnnexB sorts the units by
 * header type, dropping delimiters, keeping parameter sets apart and length-prefixing the rest.
 * annexBAccessUnit goes the other way and does not bring the delimiters back.
 */
#include "encode_engine/nal_units.h"

#include <optional>

namespace norvane::nal {

namespace {
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// HEVC keeps the type in bits 1 to 6 of the first byte, H.264 in the low five: 0x40 gives 32, 0x67
// gives 7. An empty unit's -1 matches neither predicate below.
int nalType(EncodedFrameCodec codec, std::span<const std::uint8_t> unit) {
  if (unit.empty()) return -1;
  return codec == EncodedFrameCodec::hevc ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
}

// Position just past the next 00 00 01 at or after `from`, or the stream size.
std::size_t nextStart(std::span<const std::uint8_t> s, std::size_t from, std::size_t& codeBegin) {
  for (std::size_t i = from; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      codeBegin = i;
      return i + 3;
    }
  }
  codeBegin = s.size();
  return s.size();
}
}  // namespace

// The spans point into `stream`, so its buffer must outlive them. Bytes before the first start
// code are skipped.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t codeBegin = 0;
  std::size_t begin = nextStart(stream, 0, codeBegin);
  while (begin < stream.size()) {
    std::size_t nextCode = 0;
    const std::size_t next = nextStart(stream, begin, nextCode);
    std::size_t end = nextCode;
    // In 00 00 00 01 67 AA 00 00 00 01 68 the second code is found at index 7, leaving the zero at
    // 6 inside the unit; trimming gives 67 AA.
    while (end > begin && stream[end - 1] == 0)
      --end;  // trailing_zero_8bits and a 4-byte code's zero
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    begin = next;
  }
  return units;
}

bool isParameterSet(EncodedFrameCodec codec, std::span<const std::uint8_t> unit) {
  const int type = nalType(codec, unit);
  if (codec == EncodedFrameCodec::hevc) return type >= 32 && type <= 34;
  return type == 7 || type == 8;
}

bool isAccessUnitDelimiter(EncodedFrameCodec codec, std::span<const std::uint8_t> unit) {
  return nalType(codec, unit) == (codec == EncodedFrameCodec::hevc ? 35 : 9);
}

ConvertedAccessUnit convertAnnexB(EncodedFrameCodec codec, std::span<const std::uint8_t> stream) {
  ConvertedAccessUnit out;
  out.lengthPrefixed.reserve(stream.size() + 16);
  for (auto unit : splitAnnexB(stream)) {
    if (isAccessUnitDelimiter(codec, unit)) continue;
    if (isParameterSet(codec, unit)) {
      out.parameterSets.insert(out.parameterSets.end(), std::begin(kStartCode),
                               std::end(kStartCode));
      out.parameterSets.insert(out.parameterSets.end(), unit.begin(), unit.end());
      continue;
    }
    // The length leaves out its own four bytes: a 300-byte unit starts with 00 00 01 2C.
    const auto n = static_cast<std::uint32_t>(unit.size());
    const std::uint8_t length[4] = {
        static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.lengthPrefixed.insert(out.lengthPrefixed.end(), std::begin(length), std::end(length));
    out.lengthPrefixed.insert(out.lengthPrefixed.end(), unit.begin(), unit.end());
  }
  return out;
}

std::optional<Bytes> annexBAccessUnit(std::span<const std::uint8_t> lengthPrefixed,
                                      std::span<const std::uint8_t> parameterSets) {
  Bytes out(parameterSets.begin(), parameterSets.end());
  std::size_t i = 0;
  while (i < lengthPrefixed.size()) {
    if (lengthPrefixed.size() - i < 4) return std::nullopt;
    const std::size_t n = (std::size_t{lengthPrefixed[i]} << 24) |
                          (std::size_t{lengthPrefixed[i + 1]} << 16) |
                          (std::size_t{lengthPrefixed[i + 2]} << 8) | lengthPrefixed[i + 3];
    i += 4;
    // `i` is at most the size here, so the subtraction cannot wrap, while `i + n` could where
    // size_t has 32 bits.
    if (n > lengthPrefixed.size() - i) return std::nullopt;
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), lengthPrefixed.begin() + static_cast<std::ptrdiff_t>(i),
               lengthPrefixed.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

}  // namespace norvane::nal
