#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared_models/input_command.h"

namespace norvane {

// The only code that creates and posts input events. Points are global desktop coordinates.
// Every operation but the last throws InputInjectionError::platformBridgeFailed when the platform
// cannot create an event; what an operation already posted stays posted.
class PlatformInputBridge {
 public:
  virtual ~PlatformInputBridge() = default;

  virtual void postMouseMove(DesktopPoint point) = 0;
  // Continues from the last point the bridge placed the pointer at (else the real cursor) and
  // stays inside the desktop.
  virtual void postMouseMoveRelative(double deltaX, double deltaY) = 0;
  virtual void postMouseButton(MouseButton button, ButtonAction action,
                               std::optional<DesktopPoint> location) = 0;
  // Fractions of a step are kept for the next call.
  virtual void postScroll(double deltaX, double deltaY, bool isPrecise) = 0;
  // keyCode: the clients' virtual key code (ANSI layout); the modifiers apply to this event only.
  virtual void postKeyEvent(std::uint16_t keyCode, KeyAction action,
                            KeyboardModifierFlags modifiers) = 0;
  // One key press per character, in order.
  virtual void postTextInput(const std::string& text) = 0;
  // Releases a held button (and forgets the last point and scroll fractions). Never throws.
  virtual void releaseHeldPointerButton() = 0;
};

}  // namespace norvane
