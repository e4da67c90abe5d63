/*
 * Builds input commands by passing view positions and movements through the mapper. The tap and
 * drag-lock gestures differ only in the button and action they give to one shared helper, which
 * may yield nothing; dragging, scrolling and keyboard input always yield a command. The mapper's
 * interaction mode decides whether buttons and drags carry a display position.
 */
#include "shared_utilities/gesture_interpreter.h"

#include <utility>

namespace norvane {

GestureInterpreter::GestureInterpreter(std::string displayID, ViewportCoordinateMapper mapper)
    : displayID(std::move(displayID)), mapper(std::move(mapper)) {}

std::optional<InputCommand> GestureInterpreter::button(MouseButton button, ButtonAction action,
                                                       DesktopPoint at) const {
  if (relative()) return PointerButtonCommand{button, action, std::nullopt, std::nullopt};
  const auto location = mapper.viewToDisplayLocal(at);
  if (!location) return std::nullopt;
  return PointerButtonCommand{button, action, *location, displayID};
}

std::optional<InputCommand> GestureInterpreter::tap(DesktopPoint at) const {
  return button(MouseButton::left, ButtonAction::click, at);
}

std::optional<InputCommand> GestureInterpreter::doubleTap(DesktopPoint at) const {
  return button(MouseButton::left, ButtonAction::doubleClick, at);
}

std::optional<InputCommand> GestureInterpreter::twoFingerTap(DesktopPoint at) const {
  return button(MouseButton::right, ButtonAction::click, at);
}

std::optional<InputCommand> GestureInterpreter::threeFingerTap(DesktopPoint at) const {
  return button(MouseButton::middle, ButtonAction::click, at);
}

std::optional<InputCommand> GestureInterpreter::dragLockBegin(DesktopPoint at) const {
  return button(MouseButton::left, ButtonAction::down, at);
}

// Mapped independently of dragLockBegin: in absolute mode an end off the picture yields no
// command, even if the button went down earlier.
std::optional<InputCommand> GestureInterpreter::dragLockEnd(DesktopPoint at) const {
  return button(MouseButton::left, ButtonAction::up, at);
}

InputCommand GestureInterpreter::drag(DesktopPoint translation,
                                      DesktopPoint currentViewPoint) const {
  // Here the command's point holds a movement, not a position, which the final false marks. Used
  // for relative mode and as the last resort of absolute mode.
  const auto relativeMove = [&] {
    return PointerMoveCommand{mapper.viewDeltaToDisplayDelta(translation.x, translation.y),
                              displayID, false};
  };
  if (relative()) return relativeMove();
  // Tried before any pulling, so a point on the picture keeps its exact position, even within the
  // last point before a far edge.
  if (const auto location = mapper.viewToDisplayLocal(currentViewPoint)) {
    return PointerMoveCommand{*location, displayID, true};
  }

  // Pulled onto the picture one point short of its far edges (which lie at x + width and
  // y + height). Under a picture narrower than a point the far bound wins, even before the
  // origin.
  const DesktopRect c = mapper.fittedContentRect();
  // Works on one axis at a time. For a picture starting at 100 and 200 wide the far bound is 299,
  // so 350 becomes 299, 40 becomes 100 and 180 stays.
  const auto pull = [](double p, double origin, double extent) {
    const double nearBound = p <= origin ? origin : p;
    const double farBound = origin + extent - 1;
    return farBound < nearBound ? farBound : nearBound;
  };
  const DesktopPoint pulled{pull(currentViewPoint.x, c.minX(), c.size.width),
                            pull(currentViewPoint.y, c.minY(), c.size.height)};
  if (const auto location = mapper.viewToDisplayLocal(pulled)) {
    return PointerMoveCommand{*location, displayID, true};
  }
  // A picture without area, or one so thin that the pulled point lands before its origin, can end
  // here; the drag still yields a move.
  return relativeMove();
}

InputCommand GestureInterpreter::scroll(double deltaX, double deltaY) const {
  // Uses the same mapping as relative drags, so scrolling is scaled and turned like pointer
  // movement. The command names no display.
  const DesktopPoint d = mapper.viewDeltaToDisplayDelta(deltaX, deltaY);
  return ScrollCommand{d.x, d.y, true};
}

InputCommand GestureInterpreter::textInput(std::string text) const {
  return TextInputCommand{std::move(text)};
}

InputCommand GestureInterpreter::keyPress(std::uint16_t keyCode, KeyAction action,
                                          KeyboardModifierFlags modifiers) const {
  return KeyCommand{keyCode, action, modifiers};
}

}  // namespace norvane
