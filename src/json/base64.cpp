#include "json/base64.h"

#include <array>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace norvane {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeReverse() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = makeReverse();

// A character's six bits already in place for each position of a group, so a group is four
// lookups and an or; a character outside the alphabet sets kOutside.
constexpr std::uint32_t kOutside = 1u << 24;
constexpr std::array<std::uint32_t, 256> makePlaced(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c)
    table[c] = kReverse[c] < 0 ? kOutside : static_cast<std::uint32_t>(kReverse[c]) << shift;
  return table;
}
constexpr auto kPlaced0 = makePlaced(18);
constexpr auto kPlaced1 = makePlaced(12);
constexpr auto kPlaced2 = makePlaced(6);
constexpr auto kPlaced3 = makePlaced(0);

#if defined(__x86_64__)
// Sixteen characters at a time into twelve bytes with SSSE3 byte shuffles: the character's high
// and low nibbles index two tables whose bits meet only for a character outside the alphabet, and
// a third gives what to add to make its six bits. Decodes the first `groups` groups in blocks of
// four and returns how many it did, or nullopt when a character was outside the alphabet. Writes
// sixteen bytes per twelve it makes: the caller leaves room for that.
__attribute__((target("ssse3"))) std::optional<std::size_t> decodeBlocks(const unsigned char* in,
                                                                         std::uint8_t* o,
                                                                         std::size_t groups) {
  const __m128i lutLow = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lutHigh = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                        0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i mask2F = _mm_set1_epi8(0x2F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i pairs = _mm_set1_epi32(0x01400140);
  const __m128i quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t done = 0;
  for (; done + 4 <= groups; done += 4, in += 16, o += 12) {
    __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i highNibbles = _mm_and_si128(_mm_srli_epi32(text, 4), mask2F);
    const __m128i lowNibbles = _mm_and_si128(text, mask2F);
    const __m128i high = _mm_shuffle_epi8(lutHigh, highNibbles);
    const __m128i low = _mm_shuffle_epi8(lutLow, lowNibbles);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(low, high), zero)) != 0xFFFF)
      return std::nullopt;
    const __m128i isSlash = _mm_cmpeq_epi8(text, mask2F);
    text = _mm_add_epi8(text, _mm_shuffle_epi8(lutRoll, _mm_add_epi8(isSlash, highNibbles)));
    const __m128i merged = _mm_madd_epi16(_mm_maddubs_epi16(text, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(merged, order));
  }
  return done;
}

// Twelve bytes at a time into sixteen characters with SSSE3: a shuffle puts each group's three
// bytes where two multiplies can cut out its four six-bit values, and a table indexed by their
// range gives what to add to make each character. Encodes whole blocks while sixteen bytes can be
// read and returns how many bytes it took.
__attribute__((target("ssse3"))) std::size_t encodeBlocks(const std::uint8_t* in, char* o,
                                                          std::size_t size) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i offsets =
      _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  std::size_t done = 0;
  for (; done + 16 <= size; done += 12, o += 16) {
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done)), spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0FC0FC00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003F03F0)),
                                        _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    // 0..25 → 13, 26..51 → 0, 52..61 → 1..10, 62 → 11, 63 → 12.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_or_si128(
        range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range)));
  }
  return done;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string out((size + 2) / 3 * 4, '\0');
  char* o = out.data();
  std::size_t i = 0;
#if defined(__x86_64__)
  if (kHasSsse3) {
    i = encodeBlocks(data, o, size);
    o += i / 3 * 4;
  }
#endif
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t v =
        (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  Bytes out(groups * 3);
  std::uint8_t* o = out.data();
  // Every group but the last is four alphabet characters ("=" is outside); one check at the end
  // keeps the loop free of branches, and a refused text's bytes are thrown away anyway.
  std::uint32_t seen = 0;
  std::size_t g = 0;
#if defined(__x86_64__)
  // The last group (it may be padded) and enough groups for the wide stores stay for the loop.
  if (kHasSsse3 && groups > 6) {
    const auto blocks = decodeBlocks(in, o, groups - 6);
    if (!blocks) return std::nullopt;
    g = *blocks;
    in += 4 * g;
    o += 3 * g;
  }
#endif
  for (; g + 1 < groups; ++g, in += 4, o += 3) {
    const std::uint32_t v = kPlaced0[in[0]] | kPlaced1[in[1]] | kPlaced2[in[2]] | kPlaced3[in[3]];
    seen |= v;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (seen & kOutside) return std::nullopt;
  int pad = 0;
  std::uint32_t v = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    const char c = static_cast<char>(in[j]);
    if (c == '=') {
      // Padding may only fill the last one or two places of the final group.
      if (j < 2) return std::nullopt;
      ++pad;
      v <<= 6;
      continue;
    }
    if (pad > 0) return std::nullopt;
    const int d = kReverse[in[j]];
    if (d < 0) return std::nullopt;
    v = (v << 6) | static_cast<std::uint32_t>(d);
  }
  // Unused bits of a padded group must be zero, so every byte string has one text.
  if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
  if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
  o[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad < 2) o[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad < 1) o[2] = static_cast<std::uint8_t>(v);
  out.resize(out.size() - static_cast<std::size_t>(pad));
  return out;
}

std::string hexEncode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace norvane
