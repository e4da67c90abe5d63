#pragma once

#include <string>

#include "capture_engine/screen_grabber.h"

namespace norvane {

// Grabs RandR monitors of an X server with MIT-SHM, the XFixes cursor drawn at its hotspot,
// and XDamage telling whether the monitor changed.
class X11ScreenGrabberFactory final : public ScreenGrabberFactory {
 public:
  // Empty: $DISPLAY.
  explicit X11ScreenGrabberFactory(std::string displayName = {})
      : displayName_(std::move(displayName)) {}
  Opened open(const std::string& displayID) override;

 private:
  std::string displayName_;
};

}  // namespace norvane
