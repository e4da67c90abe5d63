#include "host_app_ui/models/first_window_frame.h"

#include <algorithm>
#include <cmath>

namespace norvane {

namespace {

// One axis of the placement, in device pixels relative to the screen's corner except where named.
struct Axis {
  long long start;   // of the work area
  long long length;  // of the work area
  long long before;  // frame before the content (left or top)
  long long after;   // frame after it
  double preferred;  // content, logical pixels
  double minimum;
};

struct Placed {
  double position;  // of the content, logical pixels relative to the screen's corner
  double size;
};

// The smallest whole logical position that Qt puts at or after `device`.
double positionAtOrAfter(long long device, double scale) {
  double position = std::ceil((double(device) - 0.5) / scale);
  while (toDevicePixels(position, scale) < device) ++position;
  while (toDevicePixels(position - 1, scale) >= device) --position;
  return position;
}

Placed place(const Axis& axis, double scale) {
  const long long room = axis.length - axis.before - axis.after;
  double size = std::min(std::floor(axis.preferred), std::floor(double(room) / scale));
  size = std::max(size, axis.minimum);
  const double first = positionAtOrAfter(axis.start + axis.before, scale);
  const auto fits = [&](double position, double length) {
    return toDevicePixels(position, scale) + toDevicePixels(length, scale) + axis.after <=
           axis.start + axis.length;
  };
  for (;; --size) {
    const long long frame = toDevicePixels(size, scale) + axis.before + axis.after;
    const long long frameStart = axis.start + std::max(0LL, (axis.length - frame) / 2);
    const double centred = positionAtOrAfter(frameStart + axis.before, scale);
    if (fits(centred, size)) return {centred, size};
    // Qt's two roundings may push a centred frame that just fits past the end: the first place
    // instead, then a pixel less.
    if (fits(first, size)) return {first, size};
    if (size <= axis.minimum) break;
  }
  return {first, axis.minimum};
}

}  // namespace

long long toDevicePixels(double logical, double scale) {
  return static_cast<long long>(std::floor(logical * scale + 0.5));
}

WindowFrame firstWindowFrame(WindowSize preferred, WindowSize minimum,
                             const FirstWindowSpace& space) {
  const double scale = space.scale > 0 ? space.scale : 1;
  const DeviceRect& area = space.workArea;
  const Placed x = place({area.x - space.screenX, area.width, space.frame.left, space.frame.right,
                          preferred.width, minimum.width},
                         scale);
  const Placed y = place({area.y - space.screenY, area.height, space.frame.top, space.frame.bottom,
                          preferred.height, minimum.height},
                         scale);
  return {double(space.screenX) + x.position, double(space.screenY) + y.position, x.size, y.size};
}

}  // namespace norvane
