#pragma once

#include <cstdint>

namespace norvane {

// A rational media time (value / timescale seconds), invalid when the timescale is not positive.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime of(std::int64_t value, std::int32_t timescale) {
    return {value, timescale};
  }
  static constexpr MediaTime microseconds(std::int64_t us) { return {us, 1000000}; }

  constexpr bool isValid() const { return timescale > 0; }
  constexpr double seconds() const {
    return isValid() ? static_cast<double>(value) / timescale : 0.0;
  }

  bool operator==(const MediaTime&) const = default;
};

}  // namespace norvane
