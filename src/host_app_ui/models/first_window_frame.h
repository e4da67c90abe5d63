#pragma once

// Where the main window opens the first time: at its preferred content size where the desktop's
// work area (the screen less its panels) holds that with the window manager's frame around it,
// smaller where it does not, never below the window's minimum; centred in the work area.

#include "host_window_close_behavior_controller.h"

namespace norvane {

// A rectangle in device pixels (the X server's), y growing downward.
struct DeviceRect {
  long long x = 0;
  long long y = 0;
  long long width = 0;
  long long height = 0;
  bool operator==(const DeviceRect&) const = default;
};

// What the window manager draws around a window (title bar and borders), in device pixels.
struct DeviceMargins {
  long long left = 0;
  long long top = 0;
  long long right = 0;
  long long bottom = 0;
  bool operator==(const DeviceMargins&) const = default;
};

struct FirstWindowSpace {
  DeviceRect workArea;
  DeviceMargins frame;
  double scale = 1;  // device pixels per logical pixel (Qt's device pixel ratio)
  // The screen's top-left corner, the same in device and logical pixels: Qt scales about it.
  long long screenX = 0;
  long long screenY = 0;
};

// The content rectangle to give the window, in whole logical pixels. Qt turns it into device
// pixels by rounding its position and its size each to the nearest one: the window's frame, so
// rounded, lies inside the work area whenever the minimum size fits there. A work area too small
// for the minimum gets the minimum at its top-left corner.
WindowFrame firstWindowFrame(WindowSize preferred, WindowSize minimum,
                             const FirstWindowSpace& space);

// What Qt makes of a logical length or position at `scale`: the nearest device pixel.
long long toDevicePixels(double logical, double scale);

}  // namespace norvane
