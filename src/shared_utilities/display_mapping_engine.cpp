/*
 * Maps points and movements between a view and a remote display. contentRect places the picture in
 * the view, and points then pass through unit-square coordinates that appliedTurn turns onto
 * captureRect. When a stream configuration is present, its rotation and capture rectangle replace
 * the display's own. The two point mappings and the movement mapping each hold their own switch
 * over Turn; a change to one must be matched in the others, or clicks and drags would disagree.
 */
#include "shared_utilities/display_mapping_engine.h"

#include <cmath>
#include <limits>
#include <utility>

namespace norvane {

namespace {

bool positive(DesktopSize s) {
  return s.width > 0 && s.height > 0;
}

// Written so that NaN lands on false.
bool inUnitSquare(double u, double v) {
  return 0 <= u && u <= 1 && 0 <= v && v <= 1;
}

}  // namespace

std::string_view title(DisplayMappingEngine::DisplayMode mode) {
  switch (mode) {
    case DisplayMappingEngine::DisplayMode::fitDisplay:
      return "Fit Display";
    case DisplayMappingEngine::DisplayMode::fillScreen:
      return "Fill Screen";
    case DisplayMappingEngine::DisplayMode::actualSize:
      return "Actual Size";
  }
  // Reached only by a value outside the enumerators; the result is then an empty view.
  return {};
}

DisplayMappingEngine::DisplayMappingEngine(
    DisplayDescriptor display, std::optional<DisplayStreamConfiguration> streamConfiguration,
    DesktopSize viewSize, DesktopEdgeInsets viewInsets, double viewPixelScale,
    DisplayMode displayMode)
    : display(std::move(display)),
      streamConfiguration(std::move(streamConfiguration)),
      viewSize(viewSize),
      viewInsets(viewInsets),
      viewPixelScale(viewPixelScale <= 1 ? 1.0 : viewPixelScale),
      displayMode(displayMode) {}

DesktopRect DisplayMappingEngine::availableRect() const {
  const double w = viewSize.width - viewInsets.leading - viewInsets.trailing;
  const double h = viewSize.height - viewInsets.top - viewInsets.bottom;
  // The test is written so that NaN also ends at 0. A view 100 wide with side insets of 60 and 60
  // gives -20 and so a width of 0, while the origin stays at the insets.
  return {{viewInsets.leading, viewInsets.top}, {w >= 0 ? w : 0, h >= 0 ? h : 0}};
}

DesktopSize DisplayMappingEngine::sourceDisplayLogicalSize() const {
  if (streamConfiguration) return streamConfiguration->sourceDisplayLogicalSize();
  return display.frame.size;
}

DesktopSize DisplayMappingEngine::streamSize() const {
  // A configured size without area falls through to the display's sizes. captureRect makes no such
  // test and takes the configured rectangle as it is.
  if (streamConfiguration && positive(streamConfiguration->streamSize())) {
    return streamConfiguration->streamSize();
  }
  if (positive(display.pixelSize)) return display.pixelSize;
  return display.frame.size;
}

DesktopRect DisplayMappingEngine::captureRect() const {
  if (streamConfiguration) return streamConfiguration->captureRect;
  return {DesktopPoint::zero, display.frame.size};
}

DesktopRect DisplayMappingEngine::contentRect() const {
  const DesktopRect a = availableRect();
  const DesktopSize s = streamSize();
  // Keeps the divisions below away from zero. A stream of unknown size fills the available area,
  // and a view without area yields a picture without area, which viewPointToNormalizedStream
  // rejects.
  if (!positive(a.size) || !positive(s)) return a;

  const double aspect = s.width / s.height;
  // Tells which side limits the picture. An 800x600 area (1.33) is narrower than a 1920x1080
  // stream (1.78), so fit takes the full width and gives 800x450, while fill takes the full height
  // and gives about 1067x600.
  const bool viewNarrower = a.size.width / a.size.height < aspect;
  DesktopSize size;
  switch (displayMode) {
    case DisplayMode::fitDisplay:
      size = viewNarrower ? DesktopSize{a.size.width, a.size.width / aspect}
                          : DesktopSize{a.size.height * aspect, a.size.height};
      break;
    case DisplayMode::fillScreen:
      size = viewNarrower ? DesktopSize{a.size.height * aspect, a.size.height}
                          : DesktopSize{a.size.width, a.size.width / aspect};
      break;
    case DisplayMode::actualSize:
      // Stream pixels become view points: 1920 pixels at a scale of 2 take 960 points, whatever
      // the size of the view.
      size = {s.width / viewPixelScale, s.height / viewPixelScale};
      break;
  }
  // Half the spare room goes on each side. In the example above fit starts 75 points down; a
  // picture larger than the area gets a negative offset and overhangs both sides equally.
  return {{a.origin.x + (a.size.width - size.width) * 0.5,
           a.origin.y + (a.size.height - size.height) * 0.5},
          size};
}

std::int64_t DisplayMappingEngine::normalizedRotationDegrees() const {
  const double rotation = streamConfiguration ? streamConfiguration->rotation : display.rotation;
  const double rounded = std::round(rotation);
  // -2^63 is exact as a double; 2^63 is its negation and already out of range.
  constexpr double low = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  // Must precede the cast, because converting an out-of-range double to an integer is undefined.
  // The negated form sends NaN to 0 as well.
  if (!(rounded >= low && rounded < -low)) return 0;
  const std::int64_t degrees = static_cast<std::int64_t>(rounded) % 360;
  // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270 here, while 450
  // has already become 90.
  return degrees < 0 ? degrees + 360 : degrees;
}

bool DisplayMappingEngine::quarterTurnRotationNeedsTransform() const {
  const DesktopSize k = captureRect().size;
  const DesktopSize s = streamSize();
  if (!positive(k) || !positive(s)) return false;
  const double streamAspect = s.width / s.height;
  const double captureAspect = k.width / k.height;
  const double turnedAspect = k.height / k.width;
  // Detects whether the stream's sides are swapped against the capture. For a 1920x1080 capture, a
  // 1080x1920 stream matches the turned aspect (0.5625) and gives true; a 1920x1080 stream gives
  // false. A square capture has two equal aspects, and the margin settles it as false.
  return std::abs(streamAspect - turnedAspect) + 0.01 < std::abs(streamAspect - captureAspect);
}

DisplayMappingEngine::Turn DisplayMappingEngine::appliedTurn() const {
  switch (normalizedRotationDegrees()) {
    case 90:
      return quarterTurnRotationNeedsTransform() ? Turn::quarter : Turn::none;
    case 180:
      // A half turn leaves the aspect ratio unchanged, so the shape of the stream cannot confirm
      // it and the rotation alone decides. Angles other than 90, 180 and 270 map unturned.
      return Turn::half;
    case 270:
      return quarterTurnRotationNeedsTransform() ? Turn::threeQuarters : Turn::none;
    default:
      return Turn::none;
  }
}

std::optional<DesktopPoint> DisplayMappingEngine::viewPointToNormalizedStream(
    DesktopPoint p) const {
  const DesktopRect c = contentRect();
  // Negated as a whole so that a NaN coordinate also gives no value.
  if (!(positive(c.size) && c.minX() <= p.x && p.x <= c.maxX() && c.minY() <= p.y &&
        p.y <= c.maxY())) {
    return std::nullopt;
  }
  const double u = (p.x - c.minX()) / c.size.width;
  const double v = (p.y - c.minY()) / c.size.height;
  // Tested again after the division, since rounding at an edge could leave u or v just outside 0
  // to 1.
  if (!inUnitSquare(u, v)) return std::nullopt;
  return DesktopPoint{u, v};
}

std::optional<DesktopPoint> DisplayMappingEngine::normalizedStreamToDisplayLogical(
    DesktopPoint p) const {
  const DesktopRect r = captureRect();
  if (!positive(r.size)) return std::nullopt;
  DesktopPoint uv = p;
  // Turns stream coordinates back into capture coordinates. With a quarter turn, (0.25, 0.5)
  // becomes (0.5, 0.75).
  switch (appliedTurn()) {
    case Turn::quarter:
      uv = {p.y, 1 - p.x};
      break;
    case Turn::half:
      uv = {1 - p.x, 1 - p.y};
      break;
    case Turn::threeQuarters:
      uv = {1 - p.y, p.x};
      break;
    case Turn::none:
      break;
  }
  return DesktopPoint{r.minX() + r.size.width * uv.x, r.minY() + r.size.height * uv.y};
}

std::optional<DesktopPoint> DisplayMappingEngine::viewPointToDisplayLogical(DesktopPoint p) const {
  const auto normalized = viewPointToNormalizedStream(p);
  if (!normalized) return std::nullopt;
  return normalizedStreamToDisplayLogical(*normalized);
}

std::optional<DesktopPoint> DisplayMappingEngine::displayLogicalToViewPoint(DesktopPoint p) const {
  const DesktopRect r = captureRect();
  if (!positive(r.size)) return std::nullopt;
  const double u = (p.x - r.minX()) / r.size.width;
  const double v = (p.y - r.minY()) / r.size.height;
  DesktopPoint uv{u, v};
  // Exact inverse of the switch in normalizedStreamToDisplayLogical: with a quarter turn, (0.5,
  // 0.75) returns to (0.25, 0.5).
  switch (appliedTurn()) {
    case Turn::quarter:
      uv = {1 - v, u};
      break;
    case Turn::half:
      uv = {1 - u, 1 - v};
      break;
    case Turn::threeQuarters:
      uv = {v, 1 - u};
      break;
    case Turn::none:
      break;
  }
  if (!inUnitSquare(uv.x, uv.y)) return std::nullopt;
  const DesktopRect c = contentRect();
  return DesktopPoint{c.minX() + uv.x * c.size.width, c.minY() + uv.y * c.size.height};
}

DesktopPoint DisplayMappingEngine::viewDeltaToDisplayDelta(double dx, double dy) const {
  const DesktopRect c = contentRect();
  if (!positive(c.size)) return DesktopPoint::zero;
  const DesktopSize k = captureRect().size;
  const double x = dx * (k.width / c.size.width);
  const double y = dy * (k.height / c.size.height);
  // Same turns as for points, but without the "1 -" terms: a movement is a difference, so
  // constants cancel and only swaps and signs remain. Nothing limits the movement to the picture.
  switch (appliedTurn()) {
    case Turn::quarter:
      return {y, -x};
    case Turn::half:
      return {-x, -y};
    case Turn::threeQuarters:
      return {-y, x};
    case Turn::none:
      break;
  }
  return {x, y};
}

}  // namespace norvane
