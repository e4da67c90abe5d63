/*
 * Builds the mapper from its parts and hands its current fields to a new mapping engine on
 * request, so a field changed between two calls counts from the next conversion on.
 */
#include "shared_utilities/viewport_coordinate_mapper.h"

#include <utility>

namespace norvane {

ViewportCoordinateMapper::ViewportCoordinateMapper(
    DisplayDescriptor display, std::optional<DisplayStreamConfiguration> streamConfiguration,
    DesktopSize viewSize, DesktopEdgeInsets viewInsets, double viewPixelScale,
    DisplayMappingEngine::DisplayMode displayMode, InteractionMode interactionMode)
    : display(std::move(display)),
      streamConfiguration(std::move(streamConfiguration)),
      viewSize(viewSize),
      viewInsets(viewInsets),
      viewPixelScale(viewPixelScale),
      interactionMode(interactionMode),
      displayMode(displayMode) {}

DisplayMappingEngine ViewportCoordinateMapper::mappingEngine() const {
  // interactionMode is left out, as it has no part in the geometry.
  return {display, streamConfiguration, viewSize, viewInsets, viewPixelScale, displayMode};
}

}  // namespace norvane
