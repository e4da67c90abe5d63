/*
 * Runs xftDPI and visiblePart over tables of plain values, without opening a display. The first
 * turns resource text into a DPI or nothing; the second narrows a monitor to the desktop's work
 * area. One loop per table checks the rows, with the label traced so that a failure names its row.
 */
#include "capture_engine/linux/x11_desktop_hints.h"

#include <gtest/gtest.h>

#include <vector>

namespace norvane::x11 {
namespace {

TEST(XftDPI, ReadsTheLastXftDPILineOfTheResourcesWhenPlausible) {
  struct Case {
    const char* label;
    const char* resources;
    std::optional<double> expected;
  };
  // The last Xft.dpi line alone decides: in the final row 144 is plausible, but 1e300 follows it,
  // so the result is nothing, not a fall back to 144.
  const std::vector<Case> cases = {
      {"as xrdb writes it", "Xft.dpi:\t144\n", 144},
      {"among other resources", "Xft.antialias:\t1\nXft.dpi:\t192\nXft.rgba:\trgb\n", 192},
      {"fractional, spaces, no final newline", "  Xft.dpi :  120.5 ", 120.5},
      {"the last one counts", "Xft.dpi:\t144\nXft.dpi:\t96\n", 96},
      {"absent", "Xft.antialias:\t1\n", std::nullopt},
      {"empty database", "", std::nullopt},
      {"another resource ending in dpi", "Xcursor.dpi:\t144\nXft.dpiX:\t144\n", std::nullopt},
      {"not a number", "Xft.dpi:\tlarge\n", std::nullopt},
      {"trailing words", "Xft.dpi:\t144 dpi\n", std::nullopt},
      {"zero", "Xft.dpi:\t0\n", std::nullopt},
      {"negative", "Xft.dpi:\t-96\n", std::nullopt},
      {"no value", "Xft.dpi:\n", std::nullopt},
      // Half to four times the unscaled 96, both ends included; beyond is a broken resource.
      {"half scale", "Xft.dpi:\t48\n", 48},
      {"four times", "Xft.dpi:\t384\n", 384},
      {"just under half", "Xft.dpi:\t47.99\n", std::nullopt},
      {"just over four times", "Xft.dpi:\t384.01\n", std::nullopt},
      {"tiny", "Xft.dpi:\t1e-300\n", std::nullopt},
      {"huge", "Xft.dpi:\t1e300\n", std::nullopt},
      {"infinite", "Xft.dpi:\tinf\n", std::nullopt},
      {"not a number at all", "Xft.dpi:\tnan\n", std::nullopt},
      {"an implausible last one hides a good one", "Xft.dpi:\t144\nXft.dpi:\t1e300\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(xftDPI(c.resources), c.expected);
  }
}

TEST(WorkArea, VisiblePartIsTheMonitorInsideTheWorkArea) {
  const WorkArea monitor{1920, 0, 1280, 720};
  struct Case {
    const char* label;
    std::optional<WorkArea> workArea;
    WorkArea expected;
  };
  // The monitor spans x 1920 to 3200. The panel row loses 48 columns (1968 - 1920) and still ends
  // at 3200. The area that misses ends at 1920, where the monitor starts, so the overlap has no
  // width and the whole monitor comes back.
  const std::vector<Case> cases = {
      {"no work area", std::nullopt, monitor},
      {"covers it", WorkArea{0, 0, 4000, 2000}, monitor},
      {"left panel on it", WorkArea{1968, 0, 1232, 720}, {1968, 0, 1232, 720}},
      {"spanning area cut at the bottom", WorkArea{0, 0, 3200, 680}, {1920, 0, 1280, 680}},
      // An area beside the monitor says nothing about it.
      {"misses it", WorkArea{0, 0, 1920, 1080}, monitor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(visiblePart(monitor, c.workArea), c.expected);
  }
}

}  // namespace
}  // namespace norvane::x11
