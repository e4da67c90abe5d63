/*
 * Checks how a display size is scaled to fit a stream preset. Performance halves the size and
 * falls back to a width cap when half is still too wide, balanced and quality apply the cap alone,
 * and ultra leaves the size as it is. The cap is 1920, or 3840 in high resolution, and sizes that
 * were scaled in the worked table come out even. Zero, negative and extreme inputs have tests of
 * their own.
 */
#include <gtest/gtest.h>

#include <limits>

#include "shared_models/stream_scaling.h"

namespace norvane {
namespace {

using P = StreamQualityPreset;

// Filled by position: input size, high-resolution flag, expected size. Width and height share a
// type, so a swap would still compile.
struct ScalingCase {
  P preset;
  std::int64_t width, height;
  bool highResolution;
  std::int64_t expectedWidth, expectedHeight;
};

TEST(StreamScaling, WorkedResults) {
  // A capped height is rounded first and then lowered to an even number: 1080 * 1920 / 1921 =
  // 1079.44 gives 1079, then 1078. Halving drops the fraction first, so 1366 gives 683, then 682,
  // and 3 gives 1, then 0.
  const ScalingCase cases[] = {
      {P::quality, 3024, 1964, false, 1920, 1246},  // 1246.98 rounds to 1247, made even
      {P::quality, 3024, 1964, true, 3024, 1964},
      {P::quality, 3456, 2234, false, 1920, 1240},
      {P::balanced, 1921, 1080, false, 1920, 1078},
      {P::balanced, 3840, 2161, false, 1920, 1080},  // 1080.5 rounds away from zero, then even
      {P::balanced, 3840, 2163, false, 1920, 1082},
      {P::balanced, 1920, 1080, false, 1920, 1080},
      {P::balanced, 1919, 1079, false, 1919, 1079},  // odd sizes pass through when they fit
      {P::balanced, 5120, 2880, false, 1920, 1080},
      {P::balanced, 5120, 2880, true, 3840, 2160},
      {P::quality, 3841, 2161, true, 3840, 2160},
      {P::performance, 2560, 1600, false, 1280, 800},
      {P::performance, 1366, 768, false, 682, 384},
      {P::performance, 3841, 2161, false, 1920, 1080},  // halved
      {P::performance, 3842, 2161, false, 1920, 1080},  // capped
      {P::performance, 5120, 2880, false, 1920, 1080},
      {P::performance, 5120, 2880, true, 2560, 1440},
      {P::performance, 7681, 4321, true, 3840, 2160},  // still halved at 2L + 1
      {P::performance, 7682, 4321, true, 3840, 2160},  // capped just above
      {P::performance, 6016, 3384, true, 3008, 1692},
      {P::performance, 3, 3, false, 0, 0},
      {P::ultra, 6016, 3384, false, 6016, 3384},
      {P::ultra, 1919, 1079, false, 1919, 1079},
      // Only the width limits: a very tall display keeps its height when it is narrow enough.
      {P::balanced, 1080, 7680, false, 1080, 7680},
      {P::balanced, 3840, 9999, false, 1920, 5000},  // 4999.5 rounds to 5000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.preset)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + (c.highResolution ? " hi" : ""));
    EXPECT_EQ(StreamScaling::scaledDimensions(c.preset, c.width, c.height, c.highResolution),
              (StreamScaling::Dimensions{c.expectedWidth, c.expectedHeight}));
  }
}

TEST(StreamScaling, ZeroAndNegativeWidthsAreNeverCapped) {
  for (P preset : allCases<P>()) {
    for (bool hi : {false, true}) {
      EXPECT_EQ(StreamScaling::scaledDimensions(preset, 0, 0, hi),
                (StreamScaling::Dimensions{0, 0}));
    }
  }
  // A negative width is below the cap, so balanced passes it through, while performance still
  // halves both sides.
  EXPECT_EQ(StreamScaling::scaledDimensions(P::balanced, -5000, 100, false),
            (StreamScaling::Dimensions{-5000, 100}));
  EXPECT_EQ(StreamScaling::scaledDimensions(P::performance, -5000, 100, false),
            (StreamScaling::Dimensions{-2500, 50}));
}

TEST(StreamScaling, ExtremeInputsStayDefined) {
  // Must not overflow (the sanitizer build traps signed overflow and bad float conversions).
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto capped = StreamScaling::scaledDimensions(P::quality, kMax, kMax, false);
  EXPECT_EQ(capped.width, 1920);
  EXPECT_EQ(capped.height % 2, 0);
  // Scaling by 1920 / 1921 leaves the height just under the 64-bit maximum; a wrap past it would
  // turn the result negative.
  const auto tall = StreamScaling::scaledDimensions(P::quality, 1921, kMax, false);
  EXPECT_EQ(tall.width, 1920);
  EXPECT_GT(tall.height, 0);
  // Half of 4000 is 2000, still over 1920, so this takes the capped path with the most negative
  // height.
  EXPECT_EQ(StreamScaling::scaledDimensions(P::performance, 4000,
                                            std::numeric_limits<std::int64_t>::min(), false)
                .width,
            1920);
}

TEST(StreamScaling, Limits) {
  EXPECT_EQ(StreamScaling::highResolutionMaxWidth, 3840);
  EXPECT_EQ(StreamScaling::standardMaxWidth, 1920);
}

}  // namespace
}  // namespace norvane
