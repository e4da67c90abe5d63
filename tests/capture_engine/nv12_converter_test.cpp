#include "capture_engine/nv12_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace norvane {
namespace {

struct Bgra {
  int width, height;
  std::vector<std::uint8_t> pixels;
  Bgra(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}
  BgraView view() const { return {pixels.data(), width * 4, width, height}; }
  std::uint8_t* at(int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

struct Nv12 {
  int width, height;
  std::vector<std::uint8_t> y, uv;
  Nv12(int w, int h)
      : width(w),
        height(h),
        y(static_cast<std::size_t>(w) * h),
        uv(static_cast<std::size_t>(w) * h / 2) {}
  Nv12View view() { return {y.data(), width, uv.data(), width, width, height}; }
};

Bgra solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bgra img(w, h);
  for (int i = 0; i < w * h; ++i) {
    img.pixels[i * 4] = b;
    img.pixels[i * 4 + 1] = g;
    img.pixels[i * 4 + 2] = r;
    img.pixels[i * 4 + 3] = 0;  // X11 leaves the pad byte undefined; it must not matter
  }
  return img;
}

Bgra noise(int w, int h, unsigned seed) {
  Bgra img(w, h);
  std::mt19937 rng(seed);
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(rng());
  return img;
}

// Smooth colour ramps: chroma filters of different shape agree closely on them.
Bgra ramps(int w, int h) {
  Bgra img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(255 * x / (w - 1));
      p[1] = static_cast<std::uint8_t>(255 * y / (h - 1));
      p[2] = static_cast<std::uint8_t>(127 + 127 * std::sin((x + y) / 97.0));
      p[3] = 255;
    }
  return img;
}

// The reference: swscale with the BT.709 limited-range matrix.
Nv12 swscaleNv12(const Bgra& src, int w, int h, int flags) {
  Nv12 out(w, h);
  SwsContext* ctx = sws_getContext(src.width, src.height, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_NV12,
                                   flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* srcPlanes[1] = {src.pixels.data()};
  const int srcStrides[1] = {src.width * 4};
  std::uint8_t* dstPlanes[2] = {out.y.data(), out.uv.data()};
  const int dstStrides[2] = {w, w};
  sws_scale(ctx, srcPlanes, srcStrides, 0, src.height, dstPlanes, dstStrides);
  sws_freeContext(ctx);
  return out;
}

struct Diff {
  int max = 0;
  double mean = 0;
};
Diff compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Diff d;
  double total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int delta = std::abs(a[i] - b[i]);
    d.max = std::max(d.max, delta);
    total += delta;
  }
  d.mean = total / static_cast<double>(a.size());
  return d;
}

Nv12 convert(const Bgra& src, int w, int h, unsigned threads = 1) {
  Nv12 out(w, h);
  Nv12Converter converter(threads);
  converter.convert(src.view(), out.view());
  return out;
}

TEST(Nv12Converter, SolidColoursGiveBt709LimitedRangeValues) {
  struct Case {
    std::uint8_t r, g, b, y, u, v;
  };
  const Case cases[] = {
      {255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},  {128, 128, 128, 126, 128, 128},
      {255, 0, 0, 63, 102, 240},      {0, 255, 0, 173, 42, 26}, {0, 0, 255, 32, 240, 118},
  };
  for (const auto& c : cases) {
    // Scaled and unscaled paths alike; 46 wide exercises the vector loop and its tail.
    for (auto [w, h] : {std::pair{46, 6}, std::pair{30, 4}}) {
      const Nv12 out = convert(solid(46, 6, c.r, c.g, c.b), w, h);
      SCOPED_TRACE(::testing::Message()
                   << int(c.r) << "," << int(c.g) << "," << int(c.b) << " to " << w);
      for (auto v : out.y) ASSERT_EQ(v, c.y);
      for (std::size_t i = 0; i < out.uv.size(); i += 2) {
        ASSERT_EQ(out.uv[i], c.u);
        ASSERT_EQ(out.uv[i + 1], c.v);
      }
    }
  }
}

TEST(Nv12Converter, VectorAndScalarRowsAreIdentical) {
  for (int width : {2, 8, 14, 24, 30, 64, 70}) {
    const Bgra img = noise(width, 2, static_cast<unsigned>(width));
    std::vector<std::uint8_t> y0(width), y1(width), uv(width), sy0(width), sy1(width), suv(width);
    nv12::convertRowPair(img.pixels.data(), img.pixels.data() + width * 4, width, y0.data(),
                         y1.data(), uv.data());
    nv12::convertRowPairScalar(img.pixels.data(), img.pixels.data() + width * 4, width, sy0.data(),
                               sy1.data(), suv.data());
    EXPECT_EQ(y0, sy0) << width;
    EXPECT_EQ(y1, sy1) << width;
    EXPECT_EQ(uv, suv) << width;
  }
}

TEST(Nv12Converter, VectorAndScalarScalingAreIdentical) {
  // Source widths step through the vertical pass's 8- and 4-pixel vector steps and its tail,
  // output widths through the horizontal pass's; heights give one, two and three source rows
  // an output row, and more where the shrink is steep.
  struct Case {
    int sw, sh, w, h;
  };
  const Case cases[] = {
      {2560, 12, 1920, 9},  // a 1440p screen's rows at 1080p
      {1366, 9, 1024, 6},   // a 768p laptop screen at 576p
      {23, 12, 15, 9},      // each vector step and a tail, in both passes
      {13, 7, 6, 4},        // odd source sizes
      {14, 5, 13, 3},       // barely shrunk: counts of 1 and 2 mixed
      {1, 1, 5, 3},         // upscaled from one pixel
      {7, 5, 30, 12},       // upscaled
      {77, 41, 4, 3},       // steep: many taps an output
      {20, 6, 20, 4},       // only the height scaled
      {3, 9, 2, 9},         // only the width scaled, below every vector step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h);
    const auto horizontal = nv12::AxisWeights::make(c.sw, c.w);
    const auto vertical = nv12::AxisWeights::make(c.sh, c.h);
    // Noise, and the extremes where the fixed-point sums reach their bounds.
    for (const Bgra& src : {noise(c.sw, c.sh, static_cast<unsigned>(c.sw * 7 + c.w)),
                            solid(c.sw, c.sh, 255, 255, 255), solid(c.sw, c.sh, 0, 0, 0)}) {
      std::vector<std::uint8_t> vector(c.w * 4), scalar(c.w * 4);
      for (int y = 0; y < c.h; ++y) {
        nv12::scaleRow(src.view(), horizontal, vertical, y, vector.data());
        nv12::scaleRowScalar(src.view(), horizontal, vertical, y, scalar.data());
        ASSERT_EQ(vector, scalar) << "row " << y;
      }
    }
  }
}

TEST(Nv12Converter, MatchesSwscaleAtNativeSize) {
  // Luma is per pixel, so even noise must agree; chroma is compared on smooth content because
  // the two chroma filters differ in shape.
  const Bgra rnd = noise(256, 128, 7);
  const Diff luma = compare(convert(rnd, 256, 128).y, swscaleNv12(rnd, 256, 128, SWS_POINT).y);
  EXPECT_LE(luma.max, 1);

  const Bgra smooth = ramps(640, 360);
  const Nv12 ours = convert(smooth, 640, 360, 3);
  const Nv12 ref = swscaleNv12(smooth, 640, 360, SWS_BILINEAR);
  EXPECT_LE(compare(ours.y, ref.y).max, 1);
  const Diff chroma = compare(ours.uv, ref.uv);
  EXPECT_LE(chroma.max, 3);
  EXPECT_LT(chroma.mean, 1.0);
}

TEST(Nv12Converter, AreaDownscaleMatchesSwscaleArea) {
  struct Case {
    int sw, sh, w, h;
  };
  for (const Case c : {Case{1920, 1080, 960, 540}, Case{3840, 2160, 1920, 1080},
                       Case{2560, 1440, 1920, 1080}, Case{1366, 768, 1024, 576}}) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h);
    const Bgra smooth = ramps(c.sw, c.sh);
    const Nv12 ours = convert(smooth, c.w, c.h, 4);
    const Nv12 ref = swscaleNv12(smooth, c.w, c.h, SWS_AREA);
    const Diff luma = compare(ours.y, ref.y);
    const Diff chroma = compare(ours.uv, ref.uv);
    EXPECT_LE(luma.max, 3);
    EXPECT_LT(luma.mean, 0.6);
    EXPECT_LE(chroma.max, 4);
    EXPECT_LT(chroma.mean, 1.0);
  }
}

TEST(Nv12Converter, AreaAverageOfFineDetailIsItsMean) {
  // A one-pixel checkerboard of black and white halves to flat mid grey, not to aliasing.
  Bgra board(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t v = ((x + y) % 2) ? 255 : 0;
      auto* p = board.at(x, y);
      p[0] = p[1] = p[2] = v;
    }
  const Nv12 out = convert(board, 32, 16);
  for (auto v : out.y) ASSERT_NEAR(v, 126, 1);
}

TEST(Nv12Converter, HalvingIsTheRoundedMeanOfEachBlock) {
  // The oracle spells out what the area weights give for an exact halving: the rounded mean of
  // each 2x2 block, then the native-size conversion. Widths cover the vector loop and its tail.
  for (auto [w, h] :
       {std::pair{2, 2}, std::pair{6, 4}, std::pair{10, 6}, std::pair{46, 8}, std::pair{1920, 4}}) {
    SCOPED_TRACE(::testing::Message() << 2 * w << "x" << 2 * h << " to " << w << "x" << h);
    const Bgra src = noise(2 * w, 2 * h, static_cast<unsigned>(w * 31 + h));
    Bgra half(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          const Bgra& s = src;
          auto at = [&](int sx, int sy) {
            return s.pixels[(static_cast<std::size_t>(sy) * s.width + sx) * 4 + c];
          };
          const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                          at(2 * x + 1, 2 * y + 1);
          half.at(x, y)[c] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    Nv12 expected(w, h);
    for (int p = 0; p < h / 2; ++p)
      nv12::convertRowPairScalar(half.at(0, 2 * p), half.at(0, 2 * p + 1), w,
                                 expected.y.data() + 2 * p * w, expected.y.data() + (2 * p + 1) * w,
                                 expected.uv.data() + p * w);
    for (unsigned threads : {1u, 3u}) {
      const Nv12 ours = convert(src, w, h, threads);
      EXPECT_EQ(ours.y, expected.y) << threads << " threads";
      EXPECT_EQ(ours.uv, expected.uv) << threads << " threads";
    }
  }
}

TEST(Nv12Converter, ConvertingRowsAsTheyArriveGivesTheWholeConversion) {
  // Rows not yet arrived hold garbage: a step that read one would show in the result.
  struct Case {
    int sw, sh, w, h;
    std::vector<int> arrivals;
  };
  const Case cases[] = {
      {64, 30, 64, 30, {1, 2, 3, 17, 30}},        // native size, odd band ends
      {128, 60, 64, 30, {3, 4, 5, 31, 58, 60}},   // halving
      {129, 61, 40, 22, {2, 9, 10, 33, 60, 61}},  // area weights spanning band ends
      {100, 50, 100, 50, {50}},                   // one band
      {90, 34, 48, 26, {0, 5, 5, 20, 34}},        // an empty and a repeated report
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h);
    const Bgra src = noise(c.sw, c.sh, static_cast<unsigned>(c.sw + c.sh));
    const Nv12 whole = convert(src, c.w, c.h, 3);
    Bgra arriving = noise(c.sw, c.sh, 99);
    Nv12 stepwise(c.w, c.h);
    Nv12Converter converter(3);
    converter.start(arriving.view(), stepwise.view());
    for (int rows : c.arrivals) {
      std::copy_n(src.pixels.begin(), static_cast<std::size_t>(rows) * c.sw * 4,
                  arriving.pixels.begin());
      converter.advance(rows);
    }
    EXPECT_EQ(stepwise.y, whole.y);
    EXPECT_EQ(stepwise.uv, whole.uv);
  }
}

TEST(Nv12Converter, ThreadCountDoesNotChangeTheResult) {
  const Bgra rnd = noise(330, 190, 3);
  for (auto [w, h] : {std::pair{330, 190}, std::pair{200, 110}}) {
    const Nv12 one = convert(rnd, w, h, 1);
    const Nv12 many = convert(rnd, w, h, 5);
    EXPECT_EQ(one.y, many.y);
    EXPECT_EQ(one.uv, many.uv);
  }
}

TEST(Nv12Converter, RejectsOddOrEmptyDestination) {
  const Bgra img = solid(8, 8, 1, 2, 3);
  Nv12 odd(8, 8);
  Nv12View view = odd.view();
  view.width = 7;
  Nv12Converter converter(1);
  EXPECT_THROW(converter.convert(img.view(), view), std::invalid_argument);
  view.width = 0;
  EXPECT_THROW(converter.convert(img.view(), view), std::invalid_argument);
}

}  // namespace
}  // namespace norvane
