#pragma once

#include <cstdint>
#include <vector>

#include "capture_engine/parallel_rows.h"

namespace norvane {

// Packed 32-bit pixels in memory order B, G, R, A/X (X11's little-endian 24/32-bit visuals).
struct BgraView {
  const std::uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

// NV12: a full-size luma plane and a half-size plane of interleaved Cb, Cr.
struct Nv12View {
  std::uint8_t* y = nullptr;
  int yStride = 0;
  std::uint8_t* uv = nullptr;
  int uvStride = 0;
  int width = 0;
  int height = 0;
};

namespace nv12 {

// BT.709 limited range in 15-bit fixed point. The chroma rows sum to zero so grey stays at 128.
inline constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
inline constexpr int kUR = -3299, kUG = -11093, kUB = 14392;
inline constexpr int kVR = 14392, kVG = -13074, kVB = -1318;

// One pair of source rows to two luma rows and one chroma row; width must be even. Chroma is the
// 2x2 average. The vector and scalar versions give identical bytes.
void convertRowPair(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                    std::uint8_t* y1, std::uint8_t* uv);
void convertRowPairScalar(const std::uint8_t* row0, const std::uint8_t* row1, int width,
                          std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv);

// Area-average weights of one axis in 14-bit fixed point (each output's weights sum to 1 << 14).
struct AxisWeights {
  static constexpr int kOne = 1 << 14;
  std::vector<int> first;   // first source index per output
  std::vector<int> offset;  // start of the output's weights in `weights`
  std::vector<int> count;   // number of source indices per output
  std::vector<std::uint16_t> weights;
  // The vector scaler reads every output as `taps` sources (the largest count, rounded up to
  // even; the extra ones weigh 0), two at a time with one 16-bit multiply-add. `tapPairs` holds,
  // per pair of outputs and per pair of taps, eight 32-bit words: the first output's two weights
  // (low, high half) four times, then the second's.
  int taps = 0;
  std::vector<std::int32_t> tapPairs;

  static AxisWeights make(int sourceSize, int outputSize);
};

// One output row `y` of the area-average scaler, BGRA with alpha 255: each output pixel is the
// weighted sum of the source pixels under it. The vector and scalar versions give identical
// bytes. `out` holds horizontal.first.size() pixels.
void scaleRow(const BgraView& source, const AxisWeights& horizontal, const AxisWeights& vertical,
              int y, std::uint8_t* out);
void scaleRowScalar(const BgraView& source, const AxisWeights& horizontal,
                    const AxisWeights& vertical, int y, std::uint8_t* out);

// Two source rows of 2 * outWidth pixels to one row of outWidth: each output pixel is the
// rounded mean of its 2x2 block, alpha 255. The same bytes as the area weights give for an exact
// halving, in a fraction of the time (a 4K screen streamed at 1080p).
void halveRowPair(const std::uint8_t* row0, const std::uint8_t* row1, int outWidth,
                  std::uint8_t* out);

}  // namespace nv12

// BGRA to NV12 with area-averaging scaling to the destination size, split across threads by
// bands of row pairs. Destination width and height must be even and positive.
class Nv12Converter {
 public:
  explicit Nv12Converter(unsigned threads);

  void convert(const BgraView& source, const Nv12View& destination);

  // The same conversion in steps, as rows of the source arrive (a grab in bands): start() takes
  // the whole source and destination, each advance(rows) converts what the source's first `rows`
  // rows complete. The destination is whole once advance(source.height) returned. Rows not yet
  // arrived are never read.
  void start(const BgraView& source, const Nv12View& destination);
  void advance(int sourceRows);

  unsigned threadCount() const { return rows_.threadCount(); }

 private:
  void convertBand(const BgraView& source, const Nv12View& destination, int firstPair, int endPair);
  void scaleBand(const BgraView& source, const Nv12View& destination, int firstPair, int endPair);

  // Row pairs of the destination whose source rows all lie within the first `sourceRows`.
  int pairsReady(int sourceRows) const;

  ParallelRows rows_;
  BgraView source_;
  Nv12View destination_;
  bool scaling_ = false;
  int donePairs_ = 0;
  int planSourceWidth_ = 0, planSourceHeight_ = 0, planWidth_ = 0, planHeight_ = 0;
  nv12::AxisWeights horizontal_, vertical_;
};

}  // namespace norvane
