#pragma once

// Several monitors on one Xvfb screen, made with `xrandr --setmonitor`, and the ids the host
// lists them under, read with outside tools (xrandr, xlsatoms) rather than with the host's code.

#include <string>
#include <vector>

#include "e2e_support.h"

namespace norvane::e2e {

struct MonitorSpec {
  std::string name;
  int width = 0, height = 0;
};

// An output's RandR id in decimal, from `xrandr --verbose`; empty when not listed.
inline std::string randrOutputID(const std::string& display, const std::string& output) {
  const std::string verbose = capture("DISPLAY=" + display + " xrandr --verbose");
  const auto block = verbose.find(output + " connected");
  const auto id = verbose.find("Identifier: 0x", block);
  if (block == std::string::npos || id == std::string::npos) return {};
  return std::to_string(std::stoul(verbose.substr(id + 12), nullptr, 16));
}

// A name atom's id in decimal, from xlsatoms; empty when the server has no such atom.
inline std::string atomID(const std::string& display, const std::string& name) {
  const std::string line = capture("DISPLAY=" + display + " xlsatoms -name " + name);
  const auto tab = line.find('\t');
  if (tab == std::string::npos || tab == 0) return {};
  return line.substr(0, tab);
}

// Puts the monitors side by side from the screen's left edge, top-aligned. The first takes over
// Xvfb's one output ("screen"), so that the whole-screen monitor of that output goes away and the
// first is listed first (the host streams the first listed when none is marked primary); the
// others are bare monitors, listed under their name atom. Gives the ids in the same order, or
// none when xrandr refused.
inline std::vector<std::string> setSideBySideMonitors(const std::string& display,
                                                      const std::vector<MonitorSpec>& monitors) {
  std::vector<std::string> ids;
  int x = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    // Millimetres for 96 dots per inch; the host does not read them.
    const std::string geometry =
        std::to_string(m.width) + "/" + std::to_string(m.width * 254 / 960) + "x" +
        std::to_string(m.height) + "/" + std::to_string(m.height * 254 / 960) + "+" +
        std::to_string(x) + "+0";
    int status = -1;
    capture("DISPLAY=" + display + " xrandr --setmonitor " + m.name + " " + geometry + " " +
                (i == 0 ? "screen" : "none"),
            &status);
    if (status != 0) return {};
    ids.push_back(i == 0 ? randrOutputID(display, "screen") : atomID(display, m.name));
    if (ids.back().empty()) return {};
    x += m.width;
  }
  return ids;
}

}  // namespace norvane::e2e
