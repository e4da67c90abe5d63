#pragma once

// Turns a display's native pixel size into the size at which it is captured and encoded.

#include <cstdint>

#include "shared_models/session_models.h"

namespace norvane {

struct StreamScaling {
  struct Dimensions {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const Dimensions&) const = default;
  };

  static constexpr std::int64_t highResolutionMaxWidth = 3840;
  static constexpr std::int64_t standardMaxWidth = 1920;

  // Only the width is limited; a capped height is always even, a capped width is exactly the limit.
  static Dimensions scaledDimensions(StreamQualityPreset preset, std::int64_t nativeWidth,
                                     std::int64_t nativeHeight, bool allowsHighResolution);

  StreamScaling() = delete;
};

}  // namespace norvane
