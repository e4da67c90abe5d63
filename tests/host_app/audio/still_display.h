#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture_engine/screen_grabber.h"

namespace norvane::test {

// A stand-in for the display server: display "1" is a still grey 64x64 screen, so the capture
// engine runs (and runs its audio) without X.
class StillGrabber final : public ScreenGrabber {
 public:
  Geometry geometry() const override { return {64, 64, 1.0}; }
  Result pollChanges(bool& changed, std::string&) override {
    changed = false;
    return Result::success;
  }
  Result grab(BgraView& image, std::string&) override {
    image = {pixels.data(), 64 * 4, 64, 64};
    return Result::success;
  }
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64 * 64 * 4, 0x80);
};

class StillDisplays final : public ScreenGrabberFactory {
 public:
  Opened open(const std::string& displayID) override {
    if (displayID != "1") return {nullptr, OpenError::displayNotFound, {}};
    return {std::make_unique<StillGrabber>(), OpenError::none, {}};
  }
};

}  // namespace norvane::test
