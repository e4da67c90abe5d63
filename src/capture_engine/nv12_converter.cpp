/*
 * Turns BGRA images into NV12, scaled or at the same size, two output rows at a time.
 * Nv12Converter::start checks the sizes and plans the weights, advance converts the row pairs
 * whose source rows have arrived, and convert does both for a whole image. When scaling, two BGRA
 * rows go to per-thread scratch and convertRowPair reads them from there. The row routines try
 * AVX2, then SSE2, then scalar code, each taking over at the column where the one before stopped.
 * start has to come before advance, and both images must stay in place until the last advance.
 */
#include "capture_engine/nv12_converter.h"

#include <algorithm>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace norvane::nv12 {

namespace {

inline std::uint8_t clampByte(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The coefficients have 15 fraction bits; adding 1 << 14, half a unit, rounds to nearest. Black
// gives 16384 >> 15 = 0 and so a luma of 16. Alpha is not read.
inline std::uint8_t luma(const std::uint8_t* p) {
  return clampByte(((kYB * p[0] + kYG * p[1] + kYR * p[2] + (1 << 14)) >> 15) + 16);
}

// b, g, r are sums of four pixels.
inline void chroma(int b, int g, int r, std::uint8_t* uv) {
  // The shift is 17 rather than 15 because it also divides the four-pixel sum by 4; 1 << 16 is
  // again half a unit. Four black pixels give 128 in both bytes, the neutral chroma.
  uv[0] = clampByte(((kUB * b + kUG * g + kUR * r + (1 << 16)) >> 17) + 128);
  uv[1] = clampByte(((kVB * b + kVG * g + kVR * r + (1 << 16)) >> 17) + 128);
}

// Finishes what the vector loops left, from column `from`. Both `from` and `width` must be even,
// since a step reads two pixels of each row. Two pixels share one two-byte chroma pair, so the
// chroma offset equals x.
void scalarPairs(const std::uint8_t* row0, const std::uint8_t* row1, int from, int width,
                 std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv) {
  for (int x = from; x < width; x += 2) {
    const std::uint8_t* a = row0 + x * 4;
    const std::uint8_t* b = row1 + x * 4;
    y0[x] = luma(a);
    y0[x + 1] = luma(a + 4);
    y1[x] = luma(b);
    y1[x + 1] = luma(b + 4);
    chroma(a[0] + a[4] + b[0] + b[4], a[1] + a[5] + b[1] + b[5], a[2] + a[6] + b[2] + b[6], uv + x);
  }
}

#if defined(__SSE2__)
// Sums adjacent 32-bit lanes of two madd results: [a0+a1, a2+a3, b0+b1, b2+b3].
inline __m128i pairSums(__m128i a, __m128i b) {
  // The casts just relabel bits. The float shuffle is used because it picks lanes from two
  // registers at once.
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// Four BGRA pixels to four luma bytes (in the low 32 bits).
inline __m128i luma4(__m128i px, __m128i zero, __m128i coef) {
  // Interleaving with zero widens the bytes to 16 bits. The multiply-add then leaves two sums per
  // pixel, blue with green and red with alpha, where alpha's coefficient is 0; pairSums joins
  // them.
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), coef);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), coef);
  __m128i y = _mm_srai_epi32(_mm_add_epi32(pairSums(lo, hi), _mm_set1_epi32(1 << 14)), 15);
  return _mm_add_epi32(y, _mm_set1_epi32(16));
}

// The two packs saturate, which does the work of clampByte: first to signed 16 bits, then to
// 0–255. Exactly eight bytes are written.
inline void storeLuma8(std::uint8_t* out, __m128i a, __m128i b) {
  const __m128i words = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Per-channel sums of the 2x2 blocks of four pixels from each row: two blocks, 16-bit lanes.
inline __m128i blockSums(__m128i top, __m128i bottom, __m128i zero) {
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  // `lo` holds two neighbouring pixels already summed over both rows; moving it down by 8 bytes
  // lays the second over the first. A block sum is at most 4 × 255 = 1020, far inside 16 bits.
  const __m128i first = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
  const __m128i second = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
  return _mm_unpacklo_epi64(first, second);
}

// One chroma component for four blocks, in 32-bit lanes and with the rounding of the scalar
// chroma. Values are not clamped here; the caller's packs do that.
inline __m128i chroma4(__m128i blocksA, __m128i blocksB, __m128i coef) {
  const __m128i sum = pairSums(_mm_madd_epi16(blocksA, coef), _mm_madd_epi16(blocksB, coef));
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << 16)), 17),
                       _mm_set1_epi32(128));
}

// The rounded means of the 2x2 blocks of four pixels from each row: two output pixels.
inline __m128i halve4(__m128i top, __m128i bottom, __m128i zero) {
  // Adding 2 before dividing by 4 rounds to nearest: bytes 1, 2, 2, 2 sum to 7, and (7 + 2) >> 2
  // is 2. Alpha is averaged too, and halveRowPair overwrites it.
  const __m128i sums = _mm_add_epi16(blockSums(top, bottom, zero), _mm_set1_epi16(2));
  const __m128i means = _mm_srli_epi16(sums, 2);
  return _mm_packus_epi16(means, means);
}
#endif

#if defined(__x86_64__)
// The same arithmetic on AVX2's two 128-bit lanes: sixteen pixels a step in the conversion, eight
// output pixels in the halving. Packing works within a lane, so what comes out is permuted back
// into pixel order.
#define NORVANE_AVX2 __attribute__((target("avx2")))

// The target attribute lets the compiler use AVX2 here whatever the build flags are, so these
// functions may be called only after kHasAvx2 was tested. Sums stay within their 128-bit lane.
NORVANE_AVX2 inline __m256i pairSums(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_add_epi32(even, odd);
}

// Eight BGRA pixels to eight luma values in 32-bit lanes, in pixel order.
NORVANE_AVX2 inline __m256i luma8(__m256i px, __m256i zero, __m256i coef) {
  // The unpacks also work by lane: `lo` gets pixels 0, 1 and 4, 5, `hi` gets 2, 3 and 6, 7.
  // pairSums then puts 0–3 in the low lane and 4–7 in the high one, so no permute is needed.
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), coef);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), coef);
  const __m256i y =
      _mm256_srai_epi32(_mm256_add_epi32(pairSums(lo, hi), _mm256_set1_epi32(1 << 14)), 15);
  return _mm256_add_epi32(y, _mm256_set1_epi32(16));
}

// A pack works within each lane, so of the 32-bit pieces it leaves in the low halves of the two
// lanes (0, 1 and 4, 5), pixel order is 0, 4, 1, 5: those sixteen bytes, in that order.
NORVANE_AVX2 inline __m128i lanesInOrder(__m256i packed) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order));
}

// After the packs the low lane starts with pixels 0–3 and 8–11, the high lane with 4–7 and 12–15.
// lanesInOrder turns that into 0–15.
NORVANE_AVX2 inline __m128i lumaBytes(__m256i first, __m256i second) {
  const __m256i words = _mm256_packs_epi32(first, second);
  return lanesInOrder(_mm256_packus_epi16(words, words));
}

// Channel sums of the 2x2 blocks of eight pixels from each row: four blocks, 16-bit lanes.
NORVANE_AVX2 inline __m256i blockSums(__m256i top, __m256i bottom, __m256i zero) {
  const __m256i lo =
      _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
  const __m256i hi =
      _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
  // `first` ends up with blocks 0 and 2 and `second` with 1 and 3, one to a lane, so the final
  // unpack gives 0, 1, 2, 3.
  const __m256i first = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
  const __m256i second = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
  return _mm256_unpacklo_epi64(first, second);
}

// Unlike the luma, the results are out of order: blocks 0, 1, 4, 5 in the low lane and 2, 3, 6, 7
// in the high one. The caller's lanesInOrder puts them right after U and V are interleaved.
NORVANE_AVX2 inline __m256i chroma8(__m256i blocksA, __m256i blocksB, __m256i coef) {
  const __m256i sum = pairSums(_mm256_madd_epi16(blocksA, coef), _mm256_madd_epi16(blocksB, coef));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 16)), 17),
                          _mm256_set1_epi32(128));
}

// Converts whole steps of sixteen pixels and returns where it stopped.
NORVANE_AVX2 int convertRowPairAvx2(const std::uint8_t* row0, const std::uint8_t* row1, int width,
                                    std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i coefY =
      _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
  const __m256i coefU =
      _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
  const __m256i coefV =
      _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
  int x = 0;
  // The bound keeps the 64-byte reads and 16-byte writes within the row; up to 15 pixels are left
  // to the caller. Loads and stores are the unaligned kind, as nothing here demands aligned rows.
  for (; x + 16 <= width; x += 16) {
    const auto* a = reinterpret_cast<const __m256i*>(row0 + x * 4);
    const auto* b = reinterpret_cast<const __m256i*>(row1 + x * 4);
    const __m256i a0 = _mm256_loadu_si256(a), a1 = _mm256_loadu_si256(a + 1);
    const __m256i b0 = _mm256_loadu_si256(b), b1 = _mm256_loadu_si256(b + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                     lumaBytes(luma8(a0, zero, coefY), luma8(a1, zero, coefY)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                     lumaBytes(luma8(b0, zero, coefY), luma8(b1, zero, coefY)));
    const __m256i blocksA = blockSums(a0, b0, zero);
    const __m256i blocksB = blockSums(a1, b1, zero);
    const __m256i u = chroma8(blocksA, blocksB, coefU);
    const __m256i v = chroma8(blocksA, blocksB, coefV);
    // U and V are packed the same way, so their values line up and interleave into U, V pairs. The
    // second half of each pack is a duplicate that lanesInOrder drops.
    const __m256i uv32 = _mm256_unpacklo_epi16(_mm256_packs_epi32(u, u), _mm256_packs_epi32(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                     lanesInOrder(_mm256_packus_epi16(uv32, uv32)));
  }
  return x;
}

// Rounded means of the 2x2 blocks of eight pixels from each row: four output pixels in 16-bit
// lanes. A byte shuffle puts each channel of a horizontal pair side by side, so one multiply-add
// sums the pair.
NORVANE_AVX2 inline __m256i halve8(const std::uint8_t* top, const std::uint8_t* bottom) {
  // Takes two BGRA pixels to B B G G R R A A.
  const __m256i pairChannels =
      _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7,
                       8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i t =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top)), pairChannels);
  const __m256i b = _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom)), pairChannels);
  // This multiply-add reads its first operand as unsigned and its second as signed, so the pixels
  // must come first and the ones second. A pair sums to at most 510 and a block to 1020.
  const __m256i sums =
      _mm256_add_epi16(_mm256_maddubs_epi16(t, ones), _mm256_maddubs_epi16(b, ones));
  return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
}

// Halves whole steps of eight output pixels and returns where it stopped.
NORVANE_AVX2 int halveRowPairAvx2(const std::uint8_t* row0, const std::uint8_t* row1, int outWidth,
                                  std::uint8_t* out) {
  // ORed over the result so that alpha is 255 whatever the source held.
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  for (; x + 8 <= outWidth; x += 8) {
    // An output pixel uses two source pixels, 8 bytes, so the source advances twice as fast as the
    // output.
    const std::uint8_t* a = row0 + x * 8;
    const std::uint8_t* b = row1 + x * 8;
    // Packing keeps lanes apart: output pixels come as 0-1, 4-5, 2-3, 6-7.
    const __m256i packed = _mm256_packus_epi16(halve8(a, b), halve8(a + 32, b + 32));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + x * 4),
        _mm256_or_si256(_mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)), opaque));
  }
  return x;
}
#undef NORVANE_AVX2

// Asked once, during static initialisation. It guards the calls to the AVX2 routines; a processor
// without AVX2 would fault on their instructions.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

// Both source rows must hold at least 2 × outWidth pixels. The three loops share x, so a pixel is
// written by just one of them, and they round alike, so the seams do not show.
void halveRowPair(const std::uint8_t* row0, const std::uint8_t* row1, int outWidth,
                  std::uint8_t* out) {
  int x = 0;
#if defined(__x86_64__)
  if (kHasAvx2) x = halveRowPairAvx2(row0, row1, outWidth, out);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; x + 4 <= outWidth; x += 4) {
    const auto* a = reinterpret_cast<const __m128i*>(row0 + x * 8);
    const auto* b = reinterpret_cast<const __m128i*>(row1 + x * 8);
    const __m128i first = halve4(_mm_loadu_si128(a), _mm_loadu_si128(b), zero);
    const __m128i second = halve4(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4),
                     _mm_or_si128(_mm_unpacklo_epi64(first, second), opaque));
  }
#endif
  for (; x < outWidth; ++x) {
    const std::uint8_t* a = row0 + x * 8;
    const std::uint8_t* b = row1 + x * 8;
    for (int c = 0; c < 3; ++c)
      out[x * 4 + c] = static_cast<std::uint8_t>((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
    out[x * 4 + 3] = 255;
  }
}

// The scalar path over the whole width, with no processor check.
void convertRowPairScalar(const std::uint8_t* row0, const std::uint8_t* row1, int width,
                          std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv) {
  scalarPairs(row0, row1, 0, width, y0, y1, uv);
}

// Writes two luma rows and one chroma row; `width` must be even. For a width of 1366, AVX2 stops
// at 1360, SSE2 has too little left for a step of 8, and the scalar loop does the last six pixels.
void convertRowPair(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                    std::uint8_t* y1, std::uint8_t* uv) {
  int x = 0;
#if defined(__x86_64__)
  if (kHasAvx2) x = convertRowPairAvx2(row0, row1, width, y0, y1, uv);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i coefY = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
  const __m128i coefU = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
  const __m128i coefV = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
  for (; x + 8 <= width; x += 8) {
    const auto* a = reinterpret_cast<const __m128i*>(row0 + x * 4);
    const auto* b = reinterpret_cast<const __m128i*>(row1 + x * 4);
    const __m128i a0 = _mm_loadu_si128(a), a1 = _mm_loadu_si128(a + 1);
    const __m128i b0 = _mm_loadu_si128(b), b1 = _mm_loadu_si128(b + 1);
    storeLuma8(y0 + x, luma4(a0, zero, coefY), luma4(a1, zero, coefY));
    storeLuma8(y1 + x, luma4(b0, zero, coefY), luma4(b1, zero, coefY));
    const __m128i blocks01 = blockSums(a0, b0, zero);
    const __m128i blocks23 = blockSums(a1, b1, zero);
    const __m128i u = chroma4(blocks01, blocks23, coefU);
    const __m128i v = chroma4(blocks01, blocks23, coefV);
    // The low eight bytes hold the four U, V pairs of these eight pixels, already in order, since
    // SSE2 has no second lane to mix up.
    const __m128i uv16 = _mm_unpacklo_epi16(_mm_packs_epi32(u, u), _mm_packs_epi32(v, v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + x), _mm_packus_epi16(uv16, uv16));
  }
#endif
  scalarPairs(row0, row1, x, width, y0, y1, uv);
}

// Weighs source pixels by how much of the output pixel they cover. For 3 to 2 pixels, output 0
// spans [0, 3) and the sources [0, 2) and [2, 4), an overlap of 2 and 1; with kOne at 16384 the
// weights are 10923 and 5461. Enlarging works the same way: an output inside one source pixel gets
// that pixel alone.
AxisWeights AxisWeights::make(int sourceSize, int outputSize) {
  if (sourceSize <= 0 || outputSize <= 0) throw std::invalid_argument("empty axis");
  AxisWeights w;
  w.first.resize(outputSize);
  w.offset.resize(outputSize);
  w.count.resize(outputSize);
  // In units of 1/outputSize source pixels, output i covers [i*S, (i+1)*S), source j [j*N,
  // (j+1)*N).
  const std::int64_t s = sourceSize, n = outputSize;
  for (int i = 0; i < outputSize; ++i) {
    const std::int64_t begin = i * s, end = (i + 1) * s;
    const int first = static_cast<int>(begin / n);
    // The span excludes its end, hence the - 1. Without it a pixel with no overlap could be added,
    // and for the last output that pixel would lie past the end of the source.
    const int last = static_cast<int>((end - 1) / n);
    w.first[i] = first;
    w.offset[i] = static_cast<int>(w.weights.size());
    w.count[i] = last - first + 1;
    int total = 0, largest = 0;
    std::size_t largestIndex = w.weights.size();
    for (int j = first; j <= last; ++j) {
      const std::int64_t overlap = std::min(end, (j + 1) * n) - std::max(begin, j * n);
      const int weight = static_cast<int>((overlap * kOne + s / 2) / s);
      if (weight > largest) {
        largest = weight;
        largestIndex = w.weights.size();
      }
      total += weight;
      w.weights.push_back(static_cast<std::uint16_t>(weight));
    }
    // Rounding can leave the total a little off kOne; the largest weight takes the difference,
    // where it matters least. The sum must be exact, or flat areas would change brightness and
    // kHorizontalBias would no longer cancel the offset.
    w.weights[largestIndex] = static_cast<std::uint16_t>(w.weights[largestIndex] + (kOne - total));
  }
  const int most = *std::max_element(w.count.begin(), w.count.end());
  // Rounded up to even, because the vector code takes source pixels in pairs: at most 3 weights
  // become 4 taps.
  w.taps = (most + 1) & ~1;
  const int tapPairs = w.taps / 2;
  // For a tap pair, two neighbouring outputs share eight words: four for the even output, four for
  // the odd one. AVX2 loads all eight at once and SSE2 takes one half. The output count is rounded
  // up, so an odd last output has a partner of zeros.
  w.tapPairs.assign(static_cast<std::size_t>((outputSize + 1) / 2) * tapPairs * 8, 0);
  for (int i = 0; i < outputSize; ++i)
    for (int j = 0; j < tapPairs; ++j) {
      auto weightAt = [&](int k) -> std::uint32_t {
        return k < w.count[i] ? w.weights[w.offset[i] + k] : 0u;
      };
      // The earlier pixel's weight sits in the low half, matching the pixel order the multiply-add
      // gets. Places beyond this output's count get weight 0.
      const std::uint32_t word = weightAt(2 * j) | weightAt(2 * j + 1) << 16;
      // With 2 tap pairs, output 5 and j = 1 start at (2 × 2 + 1) × 8 + 4 = 44.
      std::int32_t* lanes =
          w.tapPairs.data() + (static_cast<std::size_t>(i / 2) * tapPairs + j) * 8 + (i % 2) * 4;
      // The same word four times, once per colour channel.
      std::fill_n(lanes, 4, static_cast<std::int32_t>(word));
    }
  return w;
}

namespace {

// Per-thread scratch of one output row.
struct RowScratch {
  std::vector<std::uint32_t> accumulator;  // the scalar version's vertical sums
  std::vector<std::int16_t> sums;          // the vector version's, with `taps` pixels of padding
  std::vector<const std::uint8_t*> rows;   // the source rows under the output row, paired
  std::vector<std::int32_t> rowWeights;    // their weights, a pair to a 32-bit word
};
// One set per thread, so bands scaled at the same time do not share buffers, and the memory is
// reused from row to row.
thread_local RowScratch rowScratch;

// The vertical sums are kept in 8.8 fixed point less 32768, which fits a signed 16-bit lane; as
// the horizontal weights of an output add up to kOne, the horizontal sum is then the unsigned
// one less 32768 * kOne, and this bias puts it back with the rounding of the final shift.
constexpr int kSumOffset = 32768;
// The shift by 22 removes 14 bits of weight and 8 of the vertical sum; 1 << 21 is half of that
// unit.
constexpr int kHorizontalBias = kSumOffset * AxisWeights::kOne + (1 << 21);

// Drops 6 of the 14 fraction bits, rounding to nearest. The largest sum, 255 × 16384, becomes
// 65280 and is stored as 32512; 0 is stored as -32768. Both fit a signed 16-bit value.
inline std::int16_t offsetSum(std::uint32_t sum) {
  return static_cast<std::int16_t>(static_cast<int>((sum + 32) >> 6) - kSumOffset);
}

// Here `i` counts bytes, not pixels, so alpha is summed along with the colours. The low half of a
// weight word belongs to the first row of the pair, the high half to the second.
void verticalSumsScalar(const RowScratch& s, int from, int n, std::int16_t* out) {
  for (int i = from; i < n; ++i) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < s.rowWeights.size(); ++k) {
      const auto word = static_cast<std::uint32_t>(s.rowWeights[k]);
      sum += (word & 0xffff) * s.rows[2 * k][i] + (word >> 16) * s.rows[2 * k + 1][i];
    }
    out[i] = offsetSum(sum);
  }
}

// Uses the plain weight list and so reads just the pixels that count, without the padding. For a
// flat 255 the stored sums are 32512: 32512 × 16384 plus the bias, shifted by 22, is 255 again.
// Results cannot pass 255, so nothing is clamped.
void horizontalSumsScalar(const std::int16_t* sums, const AxisWeights& hw, int from, int outWidth,
                          std::uint8_t* out) {
  for (int x = from; x < outWidth; ++x) {
    const std::uint16_t* weights = hw.weights.data() + hw.offset[x];
    const std::int16_t* p = sums + static_cast<std::ptrdiff_t>(hw.first[x]) * 4;
    std::int32_t channel[3] = {0, 0, 0};
    for (int k = 0; k < hw.count[x]; ++k, p += 4)
      for (int c = 0; c < 3; ++c) channel[c] += weights[k] * p[c];
    for (int c = 0; c < 3; ++c)
      out[x * 4 + c] = static_cast<std::uint8_t>((channel[c] + kHorizontalBias) >> 22);
    out[x * 4 + 3] = 255;
  }
}

#if defined(__SSE2__)
// Sixteen bytes of the row a step: each pair of source rows is interleaved into 16-bit pairs and
// summed with one multiply-add against the pair's weights.
int verticalSumsSse2(const RowScratch& s, int from, int n, std::int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi32(32), offset = _mm_set1_epi32(kSumOffset);
  int i = from;
  for (; i + 16 <= n; i += 16) {
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (std::size_t k = 0; k < s.rowWeights.size(); ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.rows[2 * k] + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.rows[2 * k + 1] + i));
      // Copies the pair's two weights to all lanes. Weights are at most kOne and pixel values at
      // most 255, so both are positive in the signed 16-bit lanes the multiply-add works on.
      const __m128i w = _mm_set1_epi32(s.rowWeights[k]);
      const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
      const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), w));
    }
    // The same rounding as offsetSum. The offset must come off before the pack, which saturates at
    // 32767 and would flatten sums up to 65280.
    auto finish = [&](__m128i v) {
      return _mm_sub_epi32(_mm_srai_epi32(_mm_add_epi32(v, bias), 6), offset);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(finish(s0), finish(s1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8),
                     _mm_packs_epi32(finish(s2), finish(s3)));
  }
  return i;
}

// One output pixel's four channel sums, biased, in 32-bit lanes. Each step takes two source
// pixels and puts each channel's pair side by side for the multiply-add.
inline __m128i horizontalPixelSse2(const std::int16_t* sums, const AxisWeights& hw, int x) {
  // Always reads hw.taps pixels from the first one, possibly past the end of the row. scaleRow
  // provides padding for that, and those taps weigh 0.
  const int pairs = hw.taps / 2;
  const std::int16_t* p = sums + static_cast<std::ptrdiff_t>(hw.first[x]) * 4;
  const auto* weights = reinterpret_cast<const __m128i*>(
      hw.tapPairs.data() + static_cast<std::size_t>(x / 2) * pairs * 8 + (x % 2) * 4);
  // Starting from the bias saves adding it at the end.
  __m128i sum = _mm_set1_epi32(kHorizontalBias);
  for (int j = 0; j < pairs; ++j, p += 8) {
    const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i channelPairs = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(channelPairs, _mm_loadu_si128(weights + 2 * j)));
  }
  return _mm_srai_epi32(sum, 22);
}

// Can begin at any column, since horizontalPixelSse2 picks the even or odd half of the weight
// block itself. Alpha is computed along with the rest and then forced to 255.
int horizontalSumsSse2(const std::int16_t* sums, const AxisWeights& hw, int from, int outWidth,
                       std::uint8_t* out) {
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  int x = from;
  for (; x + 4 <= outWidth; x += 4) {
    const __m128i first =
        _mm_packs_epi32(horizontalPixelSse2(sums, hw, x), horizontalPixelSse2(sums, hw, x + 1));
    const __m128i second =
        _mm_packs_epi32(horizontalPixelSse2(sums, hw, x + 2), horizontalPixelSse2(sums, hw, x + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4),
                     _mm_or_si128(_mm_packus_epi16(first, second), opaque));
  }
  return x;
}
#endif

#if defined(__x86_64__)
#define NORVANE_AVX2 __attribute__((target("avx2")))

NORVANE_AVX2 inline __m256i finishVerticalAvx2(__m256i sum) {
  return _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32)), 6),
                          _mm256_set1_epi32(kSumOffset));
}

// Thirty-two bytes of the row a step. Widening keeps each 16-byte half in its own lane, and the
// unpacks and the pack work within lanes, so the results come out in byte order.
NORVANE_AVX2 int verticalSumsAvx2(const RowScratch& s, int n, std::int16_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (std::size_t k = 0; k < s.rowWeights.size(); ++k) {
      const auto* a = reinterpret_cast<const __m128i*>(s.rows[2 * k] + i);
      const auto* b = reinterpret_cast<const __m128i*>(s.rows[2 * k + 1] + i);
      const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(a));
      const __m256i a1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(a + 1));
      const __m256i b0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(b));
      const __m256i b1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(b + 1));
      const __m256i w = _mm256_set1_epi32(s.rowWeights[k]);
      // s0 collects bytes 0–3 and 8–11 and s1 bytes 4–7 and 12–15, so packing the two gives 0–15
      // in order. s2 and s3 do the same for the next sixteen.
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_packs_epi32(finishVerticalAvx2(s0), finishVerticalAvx2(s1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_packs_epi32(finishVerticalAvx2(s2), finishVerticalAvx2(s3)));
  }
  return i;
}

// Two output pixels' channel sums, biased: the first in the low lane, the second in the high.
NORVANE_AVX2 inline __m256i horizontalPairAvx2(const std::int16_t* sums, const AxisWeights& hw,
                                               int x) {
  const __m256i channelPairs =
      _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                       11, 4, 5, 12, 13, 6, 7, 14, 15);
  // x must be even: the weight block at x / 2 belongs to outputs x and x + 1. The two read from
  // their own starting pixels, p and q, but step through their taps together.
  const int pairs = hw.taps / 2;
  const std::int16_t* p = sums + static_cast<std::ptrdiff_t>(hw.first[x]) * 4;
  const std::int16_t* q = sums + static_cast<std::ptrdiff_t>(hw.first[x + 1]) * 4;
  const auto* weights = reinterpret_cast<const __m256i*>(
      hw.tapPairs.data() + static_cast<std::size_t>(x / 2) * pairs * 8);
  __m256i sum = _mm256_set1_epi32(kHorizontalBias);
  for (int j = 0; j < pairs; ++j, p += 8, q += 8) {
    const __m256i two = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), 1);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(two, channelPairs),
                                                  _mm256_loadu_si256(weights + j)));
  }
  return _mm256_srai_epi32(sum, 22);
}

// Eight output pixels a step, from an even x.
NORVANE_AVX2 int horizontalSumsAvx2(const std::int16_t* sums, const AxisWeights& hw, int outWidth,
                                    std::uint8_t* out) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  // The packs leave pixels 0, 2, 4, 6 in the low lane and 1, 3, 5, 7 in the high one.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 8 <= outWidth; x += 8) {
    // The step of 2 matches the two pixels that a call returns.
    const __m256i first =
        _mm256_packs_epi32(horizontalPairAvx2(sums, hw, x), horizontalPairAvx2(sums, hw, x + 2));
    const __m256i second = _mm256_packs_epi32(horizontalPairAvx2(sums, hw, x + 4),
                                              horizontalPairAvx2(sums, hw, x + 6));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_or_si256(bytes, opaque));
  }
  return x;
}
#undef NORVANE_AVX2
#endif

}  // namespace

// Scales one row in unsigned arithmetic: source rows are summed into the accumulator first, then
// columns. Nothing is offset here; in scaleRow the offset cancels out, so both give the same
// bytes.
void scaleRowScalar(const BgraView& src, const AxisWeights& hw, const AxisWeights& vw, int y,
                    std::uint8_t* out) {
  auto& acc = rowScratch.accumulator;
  const int n = src.width * 4;
  if (acc.size() < static_cast<std::size_t>(n)) acc.resize(n);
  // The accumulator keeps its size and old contents between rows, so the part used has to be
  // cleared.
  std::fill(acc.begin(), acc.begin() + n, 0u);
  const int first = vw.first[y];
  const std::uint16_t* weights = vw.weights.data() + vw.offset[y];
  for (int k = 0; k < vw.count[y]; ++k) {
    const std::uint32_t w = weights[k];
    const std::uint8_t* row = src.data + static_cast<std::ptrdiff_t>(first + k) * src.stride;
    std::uint32_t* a = acc.data();
    for (int i = 0; i < n; ++i) a[i] += w * row[i];
  }
  // 8.14 fixed point down to 8.8 so the horizontal sum fits 32 bits.
  for (int i = 0; i < n; ++i) acc[i] = (acc[i] + 32) >> 6;
  const int outWidth = static_cast<int>(hw.first.size());
  for (int x = 0; x < outWidth; ++x) {
    const std::uint16_t* hwts = hw.weights.data() + hw.offset[x];
    const std::uint32_t* a = acc.data() + hw.first[x] * 4;
    std::uint32_t b = 0, g = 0, r = 0;
    for (int k = 0; k < hw.count[x]; ++k, a += 4) {
      b += hwts[k] * a[0];
      g += hwts[k] * a[1];
      r += hwts[k] * a[2];
    }
    out[x * 4 + 0] = static_cast<std::uint8_t>((b + (1u << 21)) >> 22);
    out[x * 4 + 1] = static_cast<std::uint8_t>((g + (1u << 21)) >> 22);
    out[x * 4 + 2] = static_cast<std::uint8_t>((r + (1u << 21)) >> 22);
    out[x * 4 + 3] = 255;
  }
}

// Scales output row y to hw.first.size() opaque BGRA pixels: source rows are paired with their
// weights, summed vertically into s.sums, and that row is then summed horizontally. Going vertical
// first means the second pass works on a single row.
void scaleRow(const BgraView& src, const AxisWeights& hw, const AxisWeights& vw, int y,
              std::uint8_t* out) {
  RowScratch& s = rowScratch;
  const int n = src.width * 4;
  // Padding for the taps past the row's end: they weigh 0 but are read.
  const std::size_t sumsSize = static_cast<std::size_t>(src.width + hw.taps) * 4;
  if (s.sums.size() < sumsSize) s.sums.resize(sumsSize, 0);
  const int count = vw.count[y];
  // Rounded up to even, so three source rows take four pointers and two weight words.
  s.rows.resize(static_cast<std::size_t>(count + 1) & ~std::size_t{1});
  s.rowWeights.assign(s.rows.size() / 2, 0);
  for (int k = 0; k < count; ++k) {
    s.rows[k] = src.data + static_cast<std::ptrdiff_t>(vw.first[y] + k) * src.stride;
    // Even rows go to the low half of the word and odd ones to the high half. The bits are ORed
    // in, which is why the words were cleared above.
    s.rowWeights[k / 2] |= static_cast<std::int32_t>(
        static_cast<std::uint32_t>(vw.weights[vw.offset[y] + k]) << (16 * (k % 2)));
  }
  // An odd row out is paired with itself at weight 0.
  if (count % 2) s.rows[count] = s.rows[count - 1];

  // Position in bytes here, in output pixels for x below. Each version returns where it stopped;
  // if none of the vector code runs, the scalar loops start from 0.
  int i = 0;
#if defined(__x86_64__)
  if (kHasAvx2) i = verticalSumsAvx2(s, n, s.sums.data());
#endif
#if defined(__SSE2__)
  i = verticalSumsSse2(s, i, n, s.sums.data());
#endif
  verticalSumsScalar(s, i, n, s.sums.data());

  const int outWidth = static_cast<int>(hw.first.size());
  int x = 0;
#if defined(__x86_64__)
  if (kHasAvx2) x = horizontalSumsAvx2(s.sums.data(), hw, outWidth, out);
#endif
#if defined(__SSE2__)
  x = horizontalSumsSse2(s.sums.data(), hw, x, outWidth, out);
#endif
  horizontalSumsScalar(s.sums.data(), hw, x, outWidth, out);
}

}  // namespace norvane::nv12

namespace norvane {

namespace {
// Per-thread scratch of the scaling path: the two output rows of a pair.
thread_local std::vector<std::uint8_t> pairRows;
}  // namespace

// A count of 0 is taken as one thread.
Nv12Converter::Nv12Converter(unsigned threads) : rows_(threads == 0 ? 1 : threads) {}

// Reporting all source rows as arrived makes the single advance convert the whole image.
void Nv12Converter::convert(const BgraView& source, const Nv12View& destination) {
  start(source, destination);
  advance(source.height);
}

// Checks the sizes before changing anything, so a call that throws leaves the previous image's
// state alone. Width and height of the output must be even because a chroma pair covers 2 × 2
// pixels.
void Nv12Converter::start(const BgraView& source, const Nv12View& destination) {
  if (destination.width <= 0 || destination.height <= 0 || destination.width % 2 ||
      destination.height % 2)
    throw std::invalid_argument("NV12 size must be even and positive");
  if (source.width <= 0 || source.height <= 0) throw std::invalid_argument("empty source image");
  scaling_ = source.width != destination.width || source.height != destination.height;
  // The weights depend on the sizes alone, so they are kept from image to image and made again
  // just when a size changes.
  if (scaling_ && (planSourceWidth_ != source.width || planSourceHeight_ != source.height ||
                   planWidth_ != destination.width || planHeight_ != destination.height)) {
    horizontal_ = nv12::AxisWeights::make(source.width, destination.width);
    vertical_ = nv12::AxisWeights::make(source.height, destination.height);
    planSourceWidth_ = source.width;
    planSourceHeight_ = source.height;
    planWidth_ = destination.width;
    planHeight_ = destination.height;
  }
  // Only the views are kept, not the pixels.
  source_ = source;
  destination_ = destination;
  donePairs_ = 0;
}

// Returns how many output pairs can be finished in total, counted from the top, given the first
// sourceRows source rows.
int Nv12Converter::pairsReady(int sourceRows) const {
  const int pairs = destination_.height / 2;
  if (sourceRows >= source_.height) return pairs;
  // An odd last row waits for its partner: 541 rows make 270 pairs.
  if (!scaling_) return sourceRows / 2;
  int ready = donePairs_;
  // The last source row an output row reads only grows down the image.
  while (ready < pairs &&
         vertical_.first[2 * ready + 1] + vertical_.count[2 * ready + 1] <= sourceRows)
    ++ready;
  // Testing the lower row of a pair is enough. When halving 2160 rows, output row 1 reads source
  // rows 2 and 3, so pair 0 needs 4 rows, and 1080 rows make 270 pairs ready.
  return ready;
}

// sourceRows is the total arrived so far, not the number of new rows. A call that completes no
// further pair returns without work, so repeating a count does no harm.
void Nv12Converter::advance(int sourceRows) {
  const int first = donePairs_, end = pairsReady(sourceRows);
  if (end <= first) return;
  // The ranges handed out count from 0, hence the added `first`. Different pairs write different
  // output rows, so bands can run side by side.
  rows_.run(end - first, [&](int begin, int stop) {
    if (scaling_)
      scaleBand(source_, destination_, first + begin, first + stop);
    else
      convertBand(source_, destination_, first + begin, first + stop);
  });
  donePairs_ = end;
}

// Pair p reads source rows 2p and 2p + 1 and writes the same two luma rows and chroma row p. It is
// used when the sizes are equal, so d.width is also the source width.
void Nv12Converter::convertBand(const BgraView& s, const Nv12View& d, int firstPair, int endPair) {
  for (int p = firstPair; p < endPair; ++p) {
    const std::uint8_t* row0 = s.data + static_cast<std::ptrdiff_t>(2 * p) * s.stride;
    nv12::convertRowPair(row0, row0 + s.stride, d.width,
                         d.y + static_cast<std::ptrdiff_t>(2 * p) * d.yStride,
                         d.y + static_cast<std::ptrdiff_t>(2 * p + 1) * d.yStride,
                         d.uv + static_cast<std::ptrdiff_t>(p) * d.uvStride);
  }
}

void Nv12Converter::scaleBand(const BgraView& s, const Nv12View& d, int firstPair, int endPair) {
  const std::size_t rowBytes = static_cast<std::size_t>(d.width) * 4;
  if (pairRows.size() < rowBytes * 2) pairRows.resize(rowBytes * 2);
  std::uint8_t* row0 = pairRows.data();
  std::uint8_t* row1 = row0 + rowBytes;
  // An exact half in both directions is a plain mean of four pixels and skips the general scaler.
  // The bytes are the same: four weights of a quarter reduce to (sum + 2) >> 2.
  const bool halving = s.width == 2 * d.width && s.height == 2 * d.height;
  for (int p = firstPair; p < endPair; ++p) {
    if (halving) {
      // Two output rows of a pair take four source rows, so pair p starts at row 4p. These are the
      // rows pairsReady waits for through vertical_.
      const std::uint8_t* src = s.data + static_cast<std::ptrdiff_t>(4 * p) * s.stride;
      nv12::halveRowPair(src, src + s.stride, d.width, row0);
      nv12::halveRowPair(src + 2 * s.stride, src + 3 * s.stride, d.width, row1);
    } else {
      // The two rows are scaled separately and may read some of the same source rows.
      nv12::scaleRow(s, horizontal_, vertical_, 2 * p, row0);
      nv12::scaleRow(s, horizontal_, vertical_, 2 * p + 1, row1);
    }
    // From here on the scaled rows are treated like source rows of the output's width, so scaling
    // and colour conversion stay independent.
    nv12::convertRowPair(row0, row1, d.width, d.y + static_cast<std::ptrdiff_t>(2 * p) * d.yStride,
                         d.y + static_cast<std::ptrdiff_t>(2 * p + 1) * d.yStride,
                         d.uv + static_cast<std::ptrdiff_t>(p) * d.uvStride);
  }
}

}  // namespace norvane
