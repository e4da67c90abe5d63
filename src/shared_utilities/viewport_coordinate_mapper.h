#pragma once

// The viewer's one object for turning points and movements in its view into the remote
// display's and back. It carries what the mapping engine needs plus the interaction mode, and
// answers every question from an engine built afresh from its current fields: nothing is cached.

#include <optional>
#include <string_view>

#include "json/json.h"
#include "shared_utilities/display_mapping_engine.h"

namespace norvane {

struct ViewportCoordinateMapper {
  // How the viewer drives the remote pointer. The mapper's own operations never read it; the
  // gesture interpreter does.
  enum class InteractionMode { absolute, relative };

  DisplayDescriptor display;
  std::optional<DisplayStreamConfiguration> streamConfiguration;
  DesktopSize viewSize;
  DesktopEdgeInsets viewInsets;
  double viewPixelScale = 1;  // kept as given; the engine raises it to at least 1
  InteractionMode interactionMode = InteractionMode::absolute;
  DisplayMappingEngine::DisplayMode displayMode = DisplayMappingEngine::DisplayMode::fitDisplay;

  // displayMode comes before interactionMode here, the reverse of the field order.
  ViewportCoordinateMapper(DisplayDescriptor display,
                           std::optional<DisplayStreamConfiguration> streamConfiguration,
                           DesktopSize viewSize, DesktopEdgeInsets viewInsets,
                           double viewPixelScale, DisplayMappingEngine::DisplayMode displayMode,
                           InteractionMode interactionMode);

  DisplayMappingEngine mappingEngine() const;
  // The engine's contentRect: it follows displayMode, so under fill it exceeds the view.
  DesktopRect fittedContentRect() const { return mappingEngine().contentRect(); }
  // The display point under a view point; no value off the picture (both edges are on it).
  std::optional<DesktopPoint> viewToDisplayLocal(DesktopPoint point) const {
    return mappingEngine().viewPointToDisplayLogical(point);
  }
  // No value outside the capture rectangle.
  std::optional<DesktopPoint> displayLocalToView(DesktopPoint point) const {
    return mappingEngine().displayLogicalToViewPoint(point);
  }
  // Half-open, unlike viewToDisplayLocal: a point on the right or bottom edge maps to the
  // display but is not inside the content.
  bool isInsideContent(DesktopPoint point) const { return fittedContentRect().contains(point); }
  // (0, 0) when the picture has no area.
  DesktopPoint viewDeltaToDisplayDelta(double dx, double dy) const {
    return mappingEngine().viewDeltaToDisplayDelta(dx, dy);
  }

  bool operator==(const ViewportCoordinateMapper&) const = default;
};

NORVANE_STRING_ENUM(ViewportCoordinateMapper::InteractionMode, absolute, relative)

inline std::size_t hashValue(const ViewportCoordinateMapper& m) noexcept {
  return hashFields(m.display, m.streamConfiguration, m.viewSize, m.viewInsets, m.viewPixelScale,
                    m.interactionMode, m.displayMode);
}

}  // namespace norvane
