#pragma once

// What the X window manager says about a top-level window before it first shows, and the X
// server asked to keep a window's pixels. Through Qt's own X connection, so that every request is
// ordered with Qt's; on another platform nothing is asked and every answer is none. GUI thread
// only.

#include <memory>
#include <optional>

#include "host_app_ui/models/first_window_frame.h"

class QAbstractNativeEventFilter;
class QWindow;

namespace norvane::x11_window_manager {

// Asks the window manager for the frame (title bar and borders) it will draw around `window`
// (made natively here when it is not yet), which it publishes on the window before mapping it
// (_NET_REQUEST_FRAME_EXTENTS). False when no running window manager answers such a request.
bool requestFrameExtents(QWindow* window);

// The frame the window manager published for `window` (_NET_FRAME_EXTENTS); none until it has.
std::optional<DeviceMargins> frameExtents(QWindow* window);

// Until `window` (made natively already) is first mapped, Qt takes no synthetic ConfigureNotify
// for it, while the returned filter lives. Before the window manager manages a window, such an
// event names a place the window does not have: openbox sends one, from the frame it would draw
// around the window as it was then, when it answers requestFrameExtents, and it may come after
// the window was placed.
std::unique_ptr<QAbstractNativeEventFilter> ignoreSyntheticConfiguresUntilMapped(QWindow* window);

// The desktop's work area (_NET_WORKAREA of the current desktop); none without a running window
// manager that publishes one.
std::optional<DeviceRect> workArea();

// The X server keeps `window`'s pixels while other windows cover it (backing store when mapped):
// uncovered, it shows what it last drew at once, instead of what covered it until it draws again.
void keepContentWhileCovered(QWindow* window);

// Task bars and pagers leave `window` out (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER, made
// natively here when it is not yet): a window that stands for another one, which has its own
// entry. Call before the window first shows; Qt keeps the states it finds when it maps it.
void keepOutOfTaskBar(QWindow* window);

}  // namespace norvane::x11_window_manager
