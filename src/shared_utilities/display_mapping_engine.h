#pragma once

// The geometry between a viewer's view and one remote display: where the picture sits in the
// view and how points and movements map between view points, the picture's unit square and the
// display's own points, with the display's rotation. A plain value; every derived value is
// computed again on each call, so changing a field takes effect at once.

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/json.h"
#include "shared_models/display_models.h"
#include "shared_models/display_stream_configuration.h"

namespace norvane {

// Bands, in view points, that the view keeps free on each side.
struct DesktopEdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;

  static const DesktopEdgeInsets zero;

  bool operator==(const DesktopEdgeInsets&) const = default;
};
inline constexpr DesktopEdgeInsets DesktopEdgeInsets::zero{};

NORVANE_JSON_RECORD(DesktopEdgeInsets, top, leading, bottom, trailing)

struct DisplayMappingEngine {
  enum class DisplayMode { fitDisplay, fillScreen, actualSize };

  DisplayDescriptor display;
  std::optional<DisplayStreamConfiguration> streamConfiguration;
  DesktopSize viewSize;
  DesktopEdgeInsets viewInsets;
  double viewPixelScale = 1;  // view pixels per view point; only actualSize reads it
  DisplayMode displayMode = DisplayMode::fitDisplay;

  // Stores the values unchanged except viewPixelScale, which is raised to at least 1 (NaN is
  // kept). Assigning the field afterwards stores the value as it is.
  DisplayMappingEngine(DisplayDescriptor display,
                       std::optional<DisplayStreamConfiguration> streamConfiguration,
                       DesktopSize viewSize, DesktopEdgeInsets viewInsets, double viewPixelScale,
                       DisplayMode displayMode);

  // The view without its insets; a negative (or NaN) width or height becomes 0.
  DesktopRect availableRect() const;
  DesktopSize sourceDisplayLogicalSize() const;
  // The configuration's stream size, else the display's pixel size, else its frame size: the
  // first whose sides are both positive (the last is taken whatever it holds).
  DesktopSize streamSize() const;
  // The configuration's capture rectangle, else the whole display at (0, 0).
  DesktopRect captureRect() const;
  // Where the picture lies in the view by displayMode, centred in availableRect. Fill and
  // actual size may extend beyond the view; nothing clips it.
  DesktopRect contentRect() const;

  // The effective rotation rounded (halves away from zero) into 0…359. A rotation that is not
  // finite or beyond the 64-bit range once rounded counts as 0.
  std::int64_t normalizedRotationDegrees() const;
  // Whether the stream's aspect ratio is closer to the capture rectangle turned than unturned,
  // by more than 0.01. Only at 90 and 270 does the turn apply, and only when this holds.
  bool quarterTurnRotationNeedsTransform() const;

  // Both edges of the picture belong to it; no value off it or for a picture without area.
  std::optional<DesktopPoint> viewPointToNormalizedStream(DesktopPoint point) const;
  // Not limited to the unit square: points outside it extrapolate. No value for a capture
  // rectangle without area.
  std::optional<DesktopPoint> normalizedStreamToDisplayLogical(DesktopPoint point) const;
  std::optional<DesktopPoint> viewPointToDisplayLogical(DesktopPoint point) const;
  // No value for a point outside the capture rectangle, even when the picture extends beyond
  // the view.
  std::optional<DesktopPoint> displayLogicalToViewPoint(DesktopPoint point) const;
  // Scaled per view axis, then turned with the picture; (0, 0) when the picture has no area.
  DesktopPoint viewDeltaToDisplayDelta(double dx, double dy) const;
  // The host's event coordinates for a display are its display-logical coordinates.
  DesktopPoint displayLogicalToHostEventCoordinate(DesktopPoint point) const { return point; }

  bool operator==(const DisplayMappingEngine&) const = default;

 private:
  enum class Turn { none, quarter, half, threeQuarters };
  // The rotation that the mappings apply: a quarter turn only when the stream is transposed.
  Turn appliedTurn() const;
};

NORVANE_STRING_ENUM(DisplayMappingEngine::DisplayMode, fitDisplay, fillScreen, actualSize)

std::string_view title(DisplayMappingEngine::DisplayMode mode);

inline std::size_t hashValue(const DisplayMappingEngine& e) noexcept {
  return hashFields(e.display, e.streamConfiguration, e.viewSize, e.viewInsets, e.viewPixelScale,
                    e.displayMode);
}

}  // namespace norvane
