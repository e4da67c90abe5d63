#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string_view>

namespace norvane::x11 {

// What the desktop says about its screens beyond RandR: the window manager's work area (the
// desktop minus panels and docks) and the resource database's font DPI, which desktops set to
// scale their interface.

struct WorkArea {
  long long x = 0, y = 0, width = 0, height = 0;  // root-window coordinates, y growing downward
  bool operator==(const WorkArea&) const = default;
};

// The names of the root-window properties these come from; a change of any of them may change
// the answers.
inline constexpr std::string_view kWorkAreaProperty = "_NET_WORKAREA";
inline constexpr std::string_view kCurrentDesktopProperty = "_NET_CURRENT_DESKTOP";
inline constexpr std::string_view kResourceManagerProperty = "RESOURCE_MANAGER";

// The work area of the current desktop (`_NET_CURRENT_DESKTOP`), else of the first one, from
// `_NET_WORKAREA` on `root`. Nothing when the window manager publishes none.
std::optional<WorkArea> currentWorkArea(xcb_connection_t* connection, xcb_window_t root);

// The part of a monitor's rectangle inside the work area; the whole monitor when there is no work
// area or it leaves out the monitor altogether (it then says nothing about that monitor).
WorkArea visiblePart(const WorkArea& monitor, const std::optional<WorkArea>& workArea);

// The value of `Xft.dpi` in a resource database text ("name:\tvalue" lines, as xrdb writes
// them); the last one counts. Nothing when it is absent, not a number, or outside 48–384 (half to
// four times the unscaled 96).
std::optional<double> xftDPI(std::string_view resources);

// Xft.dpi ÷ 96 from the server's resources (RESOURCE_MANAGER on screen 0's root window); 1 when
// absent or unreadable.
double resourceScaleFactor(xcb_connection_t* connection);

}  // namespace norvane::x11
