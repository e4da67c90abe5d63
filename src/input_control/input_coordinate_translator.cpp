/*
 * Moves points between a display's own coordinates, the global desktop and pixels, working only
 * from the layout passed in with each call. translateToGlobal picks out the commands that carry a
 * display-local position and sends them through localToGlobal. A failed lookup comes back as
 * displayNotFound inside the result and is not thrown, so callers test ok() before they read the
 * value.
 */
#include "input_control/input_coordinate_translator.h"

namespace norvane {

TranslationResult<DesktopPoint> InputCoordinateTranslator::localToGlobal(
    DesktopPoint point, const std::string& displayID, const DisplayLayout& layout) {
  auto display = layout.displayWithID(displayID);
  if (!display && layout.primaryDisplayID) display = layout.displayWithID(*layout.primaryDisplayID);
  // Reached only when both lookups by identifier found nothing, so a layout with at least one
  // display gives a result.
  if (!display && !layout.displays.empty()) display = layout.displays.front();
  if (!display) return InputInjectionError::displayNotFound(displayID);
  // With a frame origin of (1920, 0), local (10, 20) becomes global (1930, 20).
  return point.offset(display->frame.origin.x, display->frame.origin.y);
}

TranslationResult<InputCommand> InputCoordinateTranslator::translateToGlobal(
    const InputCommand& command, const DisplayLayout& layout) {
  if (const auto* move = std::get_if<PointerMoveCommand>(&command); move && move->isAbsolute) {
    auto global = localToGlobal(move->location, move->displayID, layout);
    if (!global.ok()) return global.error();
    // Only the location changes in the copy: displayID stays as the client sent it, even when the
    // fallback chose another display.
    PointerMoveCommand translated = *move;
    translated.location = global.value();
    return InputCommand{translated};
  }
  if (const auto* button = std::get_if<PointerButtonCommand>(&command);
      button && button->location && button->displayID) {
    auto global = localToGlobal(*button->location, *button->displayID, layout);
    if (!global.ok()) return global.error();
    PointerButtonCommand translated = *button;
    translated.location = global.value();
    return InputCommand{translated};
  }
  return command;
}

TranslationResult<DesktopPoint> InputCoordinateTranslator::globalToLocal(
    DesktopPoint point, const std::string& displayID, const DisplayLayout& layout) {
  if (auto local = layout.globalToLocal(point, displayID)) return *local;
  return InputInjectionError::displayNotFound(displayID);
}

TranslationResult<DesktopPoint> InputCoordinateTranslator::localToPixel(
    DesktopPoint point, const std::string& displayID, const DisplayLayout& layout) {
  const auto display = layout.displayWithID(displayID);
  if (!display) return InputInjectionError::displayNotFound(displayID);
  // The frame's origin plays no part, so the pixel stays relative to this display: at scale factor
  // 2, (100, 50) becomes (200, 100).
  return point.scaled(display->scaleFactor);
}

bool InputCoordinateTranslator::isWithinBounds(DesktopPoint point, const std::string& displayID,
                                               const DisplayLayout& layout) {
  const auto display = layout.displayWithID(displayID);
  if (!display) return false;
  // The point is local, so it is held against the frame's size and not its origin.
  return point.x >= 0 && point.x <= display->frame.size.width && point.y >= 0 &&
         point.y <= display->frame.size.height;
}

}  // namespace norvane
