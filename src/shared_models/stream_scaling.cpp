/*
 * Chooses the capture size from the preset and a width limit. ultra keeps the native size,
 * balanced and quality shrink only a display wider than the limit, and performance halves both
 * sides unless half the width is still over the limit.
 */
#include "shared_models/stream_scaling.h"

#include <cmath>

namespace norvane {

namespace {

// Only called with nativeWidth > limit > 0, so the ratio is below 1 and the height cannot grow
// out of range.
StreamScaling::Dimensions capToWidth(std::int64_t limit, std::int64_t nativeWidth,
                                     std::int64_t nativeHeight) {
  const double ratio = static_cast<double>(limit) / static_cast<double>(nativeWidth);
  const auto height =
      static_cast<std::int64_t>(std::round(ratio * static_cast<double>(nativeHeight)));
  // Integer division drops an odd last row: 3456x2234 capped to 1920 rounds to 1241 and becomes
  // 1240.
  return {limit, height / 2 * 2};
}

std::int64_t halvedEven(std::int64_t side) {
  // Dividing by 4 before doubling keeps the result even: 1366 gives 682, not 683. A side below 4
  // gives 0.
  return 2 * (side / 4);
}

}  // namespace

StreamScaling::Dimensions StreamScaling::scaledDimensions(StreamQualityPreset preset,
                                                          std::int64_t nativeWidth,
                                                          std::int64_t nativeHeight,
                                                          bool allowsHighResolution) {
  const std::int64_t limit = allowsHighResolution ? highResolutionMaxWidth : standardMaxWidth;
  switch (preset) {
    case StreamQualityPreset::ultra:
      return {nativeWidth, nativeHeight};
    case StreamQualityPreset::balanced:
    case StreamQualityPreset::quality:
      if (nativeWidth <= limit) return {nativeWidth, nativeHeight};
      return capToWidth(limit, nativeWidth, nativeHeight);
    case StreamQualityPreset::performance:
      // With a limit of 1920, a width of 3840 is halved to 1920, while 5120 would still be 2560
      // and is capped instead.
      if (nativeWidth / 2 <= limit) return {halvedEven(nativeWidth), halvedEven(nativeHeight)};
      return capToWidth(limit, nativeWidth, nativeHeight);
  }
  return {nativeWidth, nativeHeight};
}

}  // namespace norvane
