#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

namespace norvane::x11 {

// One RandR monitor. The id stays the same across changes: the output's id when the monitor has
// exactly one output, else the monitor's name atom (monitors made by `xrandr --setmonitor` have
// no output).
struct Monitor {
  std::string id;
  std::string name;  // UTF-8: a name atom that is not UTF-8 is read as Latin-1
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
  bool hasOutput = false;
  std::optional<double> refreshRate;
  double rotation = 0;
};

// The active monitors in the server's order, mirrors folded: of monitors showing exactly the same
// rectangle one is kept, one with an output before one without (a real screen before a monitor
// made by hand). Empty without RandR 1.5.
// `listed` (when given) receives the number of active monitors before folding.
std::vector<Monitor> queryMonitors(xcb_connection_t* connection, xcb_window_t root,
                                   std::size_t* listed = nullptr);

}  // namespace norvane::x11
