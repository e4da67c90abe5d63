/*
 * Does the geometry of the shared desktop: it merges display frames into one bounding rectangle,
 * picks the primary display and converts points between spaces. DisplayLayout::computed builds a
 * layout from a display list, and the conversions then read that layout without changing it. They
 * go through find, so an unknown identifier ends in an empty optional. Global points are the hub:
 * local, pixel and normalized coordinates are each measured from the origin of the named display's
 * frame.
 */
#include "shared_models/display_models.h"

#include <algorithm>

namespace norvane {

bool DesktopRect::contains(DesktopPoint p) const {
  // Written so that every comparison with NaN lands on false.
  return minX() <= p.x && p.x < maxX() && minY() <= p.y && p.y < maxY();
}

// Works on edges, not sizes. A 1440 x 900 frame at (0, 0) and a 1920 x 1080 frame at (1440, -100)
// give edges 0, -100, 3360 and 980, so the result is 3360 x 1080 at (0, -100).
DesktopRect DesktopRect::unionWith(const DesktopRect& other) const {
  const double x0 = std::min(minX(), other.minX());
  const double y0 = std::min(minY(), other.minY());
  const double x1 = std::max(maxX(), other.maxX());
  const double y1 = std::max(maxY(), other.maxY());
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

DisplayLayout DisplayLayout::computed(const std::vector<DisplayDescriptor>& displays) {
  DisplayLayout layout;
  layout.displays = displays;
  // An empty list keeps no primary identifier and zero bounds; the front() calls below need at
  // least one display.
  if (displays.empty()) return layout;

  auto primary =
      std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.isPrimary; });
  layout.primaryDisplayID = primary != displays.end() ? primary->id : displays.front().id;

  // Starts from a real frame because a zero rectangle would drag the origin (0, 0) into the bounds
  // of displays that all lie elsewhere.
  layout.virtualBounds = displays.front().frame;
  for (std::size_t i = 1; i < displays.size(); ++i) {
    layout.virtualBounds = layout.virtualBounds.unionWith(displays[i].frame);
  }
  return layout;
}

DisplayLayout DisplayLayout::placeholder() {
  DisplayDescriptor main;
  main.id = "main";
  main.name = "Main Display";
  main.frame = {{0, 0}, {1440, 900}};
  main.pixelSize = {2880, 1800};
  main.scaleFactor = 2.0;
  main.refreshRate = 60.0;
  main.rotation = 0;
  main.isPrimary = true;
  main.isActive = true;
  return DisplayLayout{{main}, "main", {{0, 0}, {1440, 900}}};
}

// The pointer refers into displays, so it holds only while that vector is unchanged; the public
// lookups hand out copies instead.
const DisplayDescriptor* DisplayLayout::find(const std::string& displayID) const {
  for (const auto& d : displays) {
    if (d.id == displayID) return &d;
  }
  return nullptr;
}

std::optional<DisplayDescriptor> DisplayLayout::displayWithID(const std::string& displayID) const {
  const DisplayDescriptor* d = find(displayID);
  if (!d) return std::nullopt;
  return *d;
}

// Half-open frames give a shared edge to one display: with frames meeting at x = 1440, that x
// belongs to the right-hand one. Where frames overlap, list order decides.
std::optional<DisplayDescriptor> DisplayLayout::displayContaining(DesktopPoint point) const {
  for (const auto& d : displays) {
    if (d.frame.contains(point)) return d;
  }
  return std::nullopt;
}

std::optional<DesktopPoint> DisplayLayout::globalToLocal(DesktopPoint point,
                                                         const std::string& displayID) const {
  const DisplayDescriptor* d = find(displayID);
  if (!d) return std::nullopt;
  return DesktopPoint{point.x - d->frame.minX(), point.y - d->frame.minY()};
}

std::optional<DesktopPoint> DisplayLayout::localToGlobal(DesktopPoint point,
                                                         const std::string& displayID) const {
  const DisplayDescriptor* d = find(displayID);
  if (!d) return std::nullopt;
  return DesktopPoint{point.x + d->frame.minX(), point.y + d->frame.minY()};
}

// Shifts to the frame's origin before scaling. With a frame at (1440, 0) and scale 2, (1500, 50)
// becomes (120, 100); pixelToGlobal scales first and shifts afterwards to undo it.
std::optional<DesktopPoint> DisplayLayout::globalToPixel(DesktopPoint point,
                                                         const std::string& displayID) const {
  const DisplayDescriptor* d = find(displayID);
  if (!d) return std::nullopt;
  return DesktopPoint{(point.x - d->frame.minX()) * d->scaleFactor,
                      (point.y - d->frame.minY()) * d->scaleFactor};
}

std::optional<DesktopPoint> DisplayLayout::pixelToGlobal(DesktopPoint point,
                                                         const std::string& displayID) const {
  const DisplayDescriptor* d = find(displayID);
  if (!d) return std::nullopt;
  // One reciprocal for both axes, so results match the clients bit for bit.
  const double r = 1.0 / d->scaleFactor;
  return DesktopPoint{point.x * r + d->frame.minX(), point.y * r + d->frame.minY()};
}

std::optional<DesktopPoint> DisplayLayout::normalizedPoint(DesktopPoint point,
                                                           const std::string& displayID) const {
  const DisplayDescriptor* d = find(displayID);
  if (!d) return std::nullopt;
  const DesktopSize& size = d->frame.size;
  // The negated form also rejects NaN sizes, which a plain <= 0 test would let through to the
  // division.
  if (!(size.width > 0) || !(size.height > 0)) return std::nullopt;
  return DesktopPoint{(point.x - d->frame.minX()) / size.width,
                      (point.y - d->frame.minY()) / size.height};
}

// Only multiplies, so it needs no size check: a frame of zero size maps every finite input to its
// origin.
std::optional<DesktopPoint> DisplayLayout::globalPointFromNormalized(
    DesktopPoint point, const std::string& displayID) const {
  const DisplayDescriptor* d = find(displayID);
  if (!d) return std::nullopt;
  const DesktopSize& size = d->frame.size;
  return DesktopPoint{point.x * size.width + d->frame.minX(),
                      point.y * size.height + d->frame.minY()};
}

}  // namespace norvane
