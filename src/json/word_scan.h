#pragma once

// Tests on eight and on sixteen bytes at once for the scans over plain runs of JSON text, which
// stop only at a few bytes. Each result has a byte's top bit set where that byte matches; the
// eight-byte tests are exact for "any byte matches" (a borrow can also mark bytes above a match),
// and a byte loop finds which.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane::json::word_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint64_t zeroBytes(std::uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}

inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) {
  return zeroBytes(w ^ (kOnes * c));
}

// Control characters: the bytes below 0x20.
inline std::uint64_t controlBytes(std::uint64_t w) {
  return (w - kOnes * 0x20) & ~w & kHighs;
}

#if defined(__SSE2__)
// The quotes, backslashes and control characters (bytes below 0x20) among sixteen bytes.
inline __m128i quotesBackslashesControls(__m128i v) {
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl);
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      control);
}

// The first byte from `p` that `stops` marks among whole blocks of sixteen, or where fewer than
// sixteen bytes are left. `stops` takes a block and gives its stop bytes' top bits.
template <class Stops>
const char* skipBlocks(const char* p, const char* end, Stops stops) {
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const int mask = _mm_movemask_epi8(stops(v)); mask != 0)
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
  return p;
}
#endif

}  // namespace norvane::json::word_scan
