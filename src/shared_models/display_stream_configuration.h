#pragma once

// Everything a client needs to place one streamed display's video; flat so that it stands alone
// on the wire.

#include <optional>
#include <string>

#include "shared_models/display_models.h"

namespace norvane {

struct DisplayStreamConfiguration {
  std::string displayID;
  std::string displayName;
  double pixelWidth = 0;
  double pixelHeight = 0;
  double logicalWidth = 0;
  double logicalHeight = 0;
  double backingScaleFactor = 1;
  double originX = 0;
  double originY = 0;
  double rotation = 0;
  bool isMain = false;
  bool isActive = false;
  double streamWidth = 0;
  double streamHeight = 0;
  DesktopRect captureRect;  // in the display's own points
  std::optional<DesktopRect> visibleFrame;

  // Copies the display's data; stream sizes are stored as given. Without a capture rectangle
  // the whole display is shown.
  static DisplayStreamConfiguration make(const DisplayDescriptor& display, double streamWidth,
                                         double streamHeight,
                                         std::optional<DesktopRect> captureRect = std::nullopt);
  // Origin (0, 0), size of the display's frame.
  static DesktopRect fullDisplayCaptureRect(const DisplayDescriptor& display);

  DesktopSize streamSize() const { return {streamWidth, streamHeight}; }
  DesktopSize sourceDisplayPixelSize() const { return {pixelWidth, pixelHeight}; }
  DesktopSize sourceDisplayLogicalSize() const { return {logicalWidth, logicalHeight}; }
  DesktopPoint displayOrigin() const { return {originX, originY}; }
  DesktopRect sourceDisplayFrame() const {
    return {{originX, originY}, {logicalWidth, logicalHeight}};
  }

  bool operator==(const DisplayStreamConfiguration&) const = default;
};

NORVANE_JSON_RECORD(DisplayStreamConfiguration, displayID, displayName, pixelWidth, pixelHeight,
                    logicalWidth, logicalHeight, backingScaleFactor, originX, originY, rotation,
                    isMain, isActive, streamWidth, streamHeight, captureRect, visibleFrame)

}  // namespace norvane
