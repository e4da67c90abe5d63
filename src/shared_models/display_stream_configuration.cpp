/*
 * Flattens a display descriptor, the chosen stream size and an optional capture rectangle into one
 * self-contained record. Later changes to the descriptor do not reach it.
 */
#include "shared_models/display_stream_configuration.h"

namespace norvane {

DisplayStreamConfiguration DisplayStreamConfiguration::make(
    const DisplayDescriptor& display, double streamWidth, double streamHeight,
    std::optional<DesktopRect> captureRect) {
  return DisplayStreamConfiguration{
      .displayID = display.id,
      .displayName = display.name,
      .pixelWidth = display.pixelSize.width,
      .pixelHeight = display.pixelSize.height,
      .logicalWidth = display.frame.size.width,
      .logicalHeight = display.frame.size.height,
      .backingScaleFactor = display.scaleFactor,
      .originX = display.frame.origin.x,
      .originY = display.frame.origin.y,
      .rotation = display.rotation,
      .isMain = display.isPrimary,
      .isActive = display.isActive,
      .streamWidth = streamWidth,
      .streamHeight = streamHeight,
      .captureRect = captureRect.value_or(fullDisplayCaptureRect(display)),
      .visibleFrame = display.visibleFrame,
  };
}

// Uses a zero origin rather than the frame's, because capture rectangles are in the display's own
// points: a 1920 x 1080 display at (1440, 0) yields (0, 0, 1920, 1080).
DesktopRect DisplayStreamConfiguration::fullDisplayCaptureRect(const DisplayDescriptor& display) {
  return {DesktopPoint::zero, display.frame.size};
}

}  // namespace norvane
