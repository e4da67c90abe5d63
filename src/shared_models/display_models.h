#pragma once

// Geometry of the shared desktop space (points, 64-bit floats) and the displays placed in it.

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace norvane {

struct DesktopPoint {
  double x = 0;
  double y = 0;

  static const DesktopPoint zero;

  DesktopPoint offset(double dx, double dy) const { return {x + dx, y + dy}; }
  DesktopPoint scaled(double factor) const { return {x * factor, y * factor}; }

  bool operator==(const DesktopPoint&) const = default;
};
inline constexpr DesktopPoint DesktopPoint::zero{};

struct DesktopSize {
  double width = 0;
  double height = 0;

  static const DesktopSize zero;

  DesktopSize scaled(double factor) const { return {width * factor, height * factor}; }

  bool operator==(const DesktopSize&) const = default;
};
inline constexpr DesktopSize DesktopSize::zero{};

// A negative size is kept as it is: maxX is then smaller than minX.
struct DesktopRect {
  DesktopPoint origin;
  DesktopSize size;

  static const DesktopRect zero;

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width * 0.5; }
  double midY() const { return origin.y + size.height * 0.5; }

  // Half-open on both axes; any NaN makes it false.
  bool contains(DesktopPoint p) const;
  // Bounding box of both; a zero-size rectangle still counts (its origin pulls the result out).
  DesktopRect unionWith(const DesktopRect& other) const;

  bool operator==(const DesktopRect&) const = default;
};
inline constexpr DesktopRect DesktopRect::zero{};

struct DisplayDescriptor {
  std::string id;
  std::string name;
  DesktopRect frame;
  std::optional<DesktopRect> visibleFrame;
  DesktopSize pixelSize;
  double scaleFactor = 1;
  std::optional<double> refreshRate;
  double rotation = 0;
  bool isPrimary = false;
  bool isActive = false;

  bool operator==(const DisplayDescriptor&) const = default;
};

struct DisplayLayout {
  std::vector<DisplayDescriptor> displays;
  std::optional<std::string> primaryDisplayID;
  DesktopRect virtualBounds;

  // Primary = first marked primary, else the first display; bounds = union of all frames.
  static DisplayLayout computed(const std::vector<DisplayDescriptor>& displays);
  // One 1440 x 900 point display at scale 2, "main": what a stand-in layout provider reports.
  static DisplayLayout placeholder();

  // Lookups scan in list order; the first match wins.
  std::optional<DisplayDescriptor> displayWithID(const std::string& displayID) const;
  std::optional<DisplayDescriptor> displayContaining(DesktopPoint point) const;

  // Each gives no value when no display has the identifier; points off the display are not
  // clamped. normalizedPoint also gives none for a frame without positive width and height.
  std::optional<DesktopPoint> globalToLocal(DesktopPoint point, const std::string& displayID) const;
  std::optional<DesktopPoint> localToGlobal(DesktopPoint point, const std::string& displayID) const;
  std::optional<DesktopPoint> globalToPixel(DesktopPoint point, const std::string& displayID) const;
  std::optional<DesktopPoint> pixelToGlobal(DesktopPoint point, const std::string& displayID) const;
  std::optional<DesktopPoint> normalizedPoint(DesktopPoint point,
                                              const std::string& displayID) const;
  std::optional<DesktopPoint> globalPointFromNormalized(DesktopPoint point,
                                                        const std::string& displayID) const;

  bool operator==(const DisplayLayout&) const = default;

 private:
  const DisplayDescriptor* find(const std::string& displayID) const;
};

NORVANE_JSON_RECORD(DesktopPoint, x, y)
NORVANE_JSON_RECORD(DesktopSize, width, height)
NORVANE_JSON_RECORD(DesktopRect, origin, size)
NORVANE_JSON_RECORD(DisplayDescriptor, id, name, frame, visibleFrame, pixelSize, scaleFactor,
                    refreshRate, rotation, isPrimary, isActive)
NORVANE_JSON_RECORD(DisplayLayout, displays, primaryDisplayID, virtualBounds)

}  // namespace norvane
