#pragma once

// Turns one gesture that a viewer has already recognised on its picture of a remote display, or
// one keyboard input, into at most one input command for that display. No thresholds and no
// state between calls: every operation reads the current mapper, which the viewer replaces
// whenever its view, the display, the configuration or a mode changes.

#include <cstdint>
#include <optional>
#include <string>

#include "shared_models/input_command_models.h"
#include "shared_utilities/viewport_coordinate_mapper.h"

namespace norvane {

struct GestureInterpreter {
  std::string displayID;  // the display every absolute command names
  ViewportCoordinateMapper mapper;

  GestureInterpreter(std::string displayID, ViewportCoordinateMapper mapper);

  // Button gestures. Relative mode: the button acts wherever the remote pointer is (no location,
  // no display). Absolute mode: at the display point under `at`, or nothing off the picture.
  std::optional<InputCommand> tap(DesktopPoint at) const;
  std::optional<InputCommand> doubleTap(DesktopPoint at) const;
  std::optional<InputCommand> twoFingerTap(DesktopPoint at) const;
  std::optional<InputCommand> threeFingerTap(DesktopPoint at) const;
  std::optional<InputCommand> dragLockBegin(DesktopPoint at) const;
  std::optional<InputCommand> dragLockEnd(DesktopPoint at) const;

  // Always a move. Relative mode: by the mapped translation. Absolute mode: to the point under
  // currentViewPoint, pulled onto the picture when it lies off it, and a relative move when even
  // the pulled point does not map. Whether the translation is since the last call or since the
  // drag began is the caller's choice; it is passed on unchanged.
  InputCommand drag(DesktopPoint translation, DesktopPoint currentViewPoint) const;
  // The mapped movement as it comes: no rounding, no sign change; precise in either mode.
  InputCommand scroll(double deltaX, double deltaY) const;
  // Empty text is passed on; the host rejects it.
  InputCommand textInput(std::string text) const;
  InputCommand keyPress(std::uint16_t keyCode, KeyAction action,
                        KeyboardModifierFlags modifiers) const;

 private:
  std::optional<InputCommand> button(MouseButton button, ButtonAction action,
                                     DesktopPoint at) const;
  bool relative() const {
    return mapper.interactionMode == ViewportCoordinateMapper::InteractionMode::relative;
  }
};

}  // namespace norvane
