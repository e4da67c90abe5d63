#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "shared_models/input_command.h"

namespace norvane {

// What a bridge remembers to replay a client's pointer faithfully: the held button (moves become
// drags), where it last put the pointer (relative moves continue from there) and the scroll
// fractions not yet sent. Each call is one short critical section; nothing is posted under it.
class PointerReplayState {
 public:
  struct ScrollSteps {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool isZero() const { return x == 0 && y == 0; }
  };

  // Sets the last point and answers the button held now.
  std::optional<MouseButton> placePointer(DesktopPoint point);
  std::optional<DesktopPoint> lastPostedPoint() const;
  std::optional<MouseButton> heldButton() const;
  void setHeldButton(std::optional<MouseButton> button);

  // Adds the deltas to the fractions kept so far and takes the whole steps out, truncated toward
  // zero; the remaining fractions wait for the next call. Steps beyond 32 bits saturate.
  ScrollSteps addScroll(double deltaX, double deltaY);

  // Clears the fractions and the last point and hands over the held button, leaving none.
  std::optional<MouseButton> reset();

 private:
  mutable std::mutex mutex_;
  std::optional<MouseButton> heldButton_;
  double scrollResidualX_ = 0;
  double scrollResidualY_ = 0;
  std::optional<DesktopPoint> lastPostedPoint_;
};

// A rectangle [minX, maxX) × [minY, maxY) the pointer must stay in; infinite bounds clamp nothing.
struct PointerBounds {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool isInfinite = true;

  static PointerBounds infinite() { return {}; }
  static PointerBounds of(double minX, double minY, double maxX, double maxY) {
    return {minX, minY, maxX, maxY, false};
  }
  // Far edges are exclusive: a point is kept one unit inside them. Empty bounds clamp nothing.
  DesktopPoint clamp(DesktopPoint point) const;
};

}  // namespace norvane
