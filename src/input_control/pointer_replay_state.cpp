/*
 * Keeps what pointer replay carries from one call to the next: the last point, the held button and
 * leftover fractions of scroll steps. Each PointerReplayState method does its whole read or change
 * under mutex_, so threads see no half-made update. The bounds clamp uses none of this state.
 */
#include "input_control/pointer_replay_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvane {

namespace {

// Casting NaN or an out-of-range value would be undefined, so NaN gives 0 and 3e9 gives
// 2147483647.
std::int32_t saturatedSteps(double whole) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(whole)) return 0;
  return static_cast<std::int32_t>(std::clamp(whole, lo, hi));
}

}  // namespace

std::optional<MouseButton> PointerReplayState::placePointer(DesktopPoint point) {
  std::lock_guard lock(mutex_);
  lastPostedPoint_ = point;
  return heldButton_;
}

std::optional<DesktopPoint> PointerReplayState::lastPostedPoint() const {
  std::lock_guard lock(mutex_);
  return lastPostedPoint_;
}

std::optional<MouseButton> PointerReplayState::heldButton() const {
  std::lock_guard lock(mutex_);
  return heldButton_;
}

void PointerReplayState::setHeldButton(std::optional<MouseButton> button) {
  std::lock_guard lock(mutex_);
  heldButton_ = button;
}

PointerReplayState::ScrollSteps PointerReplayState::addScroll(double deltaX, double deltaY) {
  std::lock_guard lock(mutex_);
  const double sumX = scrollResidualX_ + deltaX;
  const double sumY = scrollResidualY_ + deltaY;
  // Cuts toward zero, so both directions behave alike: a sum of -1.25 gives -1 step and keeps
  // -0.25.
  const double wholeX = std::trunc(sumX);
  const double wholeY = std::trunc(sumY);
  // A non-finite sum would poison every later call; drop it instead.
  scrollResidualX_ = std::isfinite(sumX) ? sumX - wholeX : 0;
  scrollResidualY_ = std::isfinite(sumY) ? sumY - wholeY : 0;
  return {saturatedSteps(wholeX), saturatedSteps(wholeY)};
}

std::optional<MouseButton> PointerReplayState::reset() {
  std::lock_guard lock(mutex_);
  scrollResidualX_ = 0;
  scrollResidualY_ = 0;
  lastPostedPoint_.reset();
  return std::exchange(heldButton_, std::nullopt);
}

// The maxima are exclusive: for x from 0 to 1920, 2500 becomes 1919. Infinite or empty bounds
// leave the point unchanged.
DesktopPoint PointerBounds::clamp(DesktopPoint point) const {
  if (isInfinite || !(maxX > minX) || !(maxY > minY)) return point;
  return {std::min(std::max(point.x, minX), maxX - 1), std::min(std::max(point.y, minY), maxY - 1)};
}

}  // namespace norvane
