#include "capture_engine/linux/randr_display_layout_provider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "xvfb_display.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

std::string output(const test::XvfbDisplay& d, const std::string& command) {
  std::string out;
  FILE* p = popen(("DISPLAY=" + d.name() + " " + command).c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

std::string atomID(const test::XvfbDisplay& d, const std::string& name) {
  return std::to_string(std::stoul(output(d, "xlsatoms -name " + name + " | cut -f1")));
}

// Adds the monitor SIDE right of a 1920 × 1080 screen; gives the first announced layout that
// lists two displays.
std::optional<DisplayLayout> addSideMonitor(const test::XvfbDisplay& d,
                                            Broadcaster<DisplayLayout>::Subscription& changes) {
  if (d.run("xrandr --setmonitor SIDE 800/211x600/158+1920+0 none") != 0) return std::nullopt;
  std::optional<DisplayLayout> changed;
  for (int i = 0; i < 30 && !(changed && changed->displays.size() == 2); ++i)
    changed = changes.nextBlocking(200ms);
  return changed;
}

TEST(RandrDisplayLayoutProvider, ListsMonitorsFollowsChangesAndFoldsMirrors) {
  test::XvfbDisplay display("1920x1080x24");
  RandrDisplayLayoutProvider provider({display.name(), 200ms, {}});

  const DisplayLayout first = provider.currentDisplayLayout();
  ASSERT_EQ(first.displays.size(), 1u);
  const DisplayDescriptor& screen = first.displays[0];
  EXPECT_EQ(screen.name, "screen");
  EXPECT_EQ(screen.frame, (DesktopRect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(screen.pixelSize, (DesktopSize{1920, 1080}));
  EXPECT_EQ(screen.scaleFactor, 1.0);
  EXPECT_TRUE(screen.isActive);
  EXPECT_EQ(first.primaryDisplayID, screen.id);
  // The screen's monitor is known by its RandR output id.
  const std::string verbose = output(display, "xrandr --verbose | grep -m1 -A1 '^screen'");
  EXPECT_EQ(screen.id, std::to_string(std::stoul(
                           verbose.substr(verbose.find("Identifier: 0x") + 12), nullptr, 16)));

  auto changes = provider.layoutChanges();
  const std::optional<DisplayLayout> changed = addSideMonitor(display, changes);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->displays.size(), 2u);
  const auto side = changed->displayWithID(atomID(display, "SIDE"));
  ASSERT_TRUE(side);
  EXPECT_EQ(side->name, "SIDE");
  EXPECT_EQ(side->frame, (DesktopRect{{1920, 0}, {800, 600}}));
  EXPECT_FALSE(side->refreshRate);
  EXPECT_EQ(changed->virtualBounds, (DesktopRect{{0, 0}, {2720, 1080}}));
  // The screen keeps its id across the change.
  EXPECT_TRUE(changed->displayWithID(screen.id));

  // A monitor over exactly the screen's rectangle mirrors it: folded into the real screen.
  ASSERT_EQ(display.run("xrandr --setmonitor COPY 1920/508x1080/286+0+0 none"), 0);
  const DisplayLayout folded = provider.currentDisplayLayout();
  ASSERT_EQ(folded.displays.size(), 2u);
  EXPECT_TRUE(folded.displayWithID(screen.id));
  EXPECT_FALSE(folded.displayWithID(atomID(display, "COPY")));
}

// Every pointer command reads the layout, so reading it must not wait on the X server.
TEST(RandrDisplayLayoutProvider, SnapshotFollowsTheWatcherAndAnswersWithoutTheServer) {
  test::XvfbDisplay display("1920x1080x24");
  RandrDisplayLayoutProvider provider({display.name(), 200ms, {}});
  const DisplayLayout first = provider.latestDisplayLayout();
  ASSERT_EQ(first.displays.size(), 1u);
  EXPECT_EQ(first, provider.currentDisplayLayout());

  auto changes = provider.layoutChanges();
  const std::optional<DisplayLayout> changed = addSideMonitor(display, changes);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->displays.size(), 2u);
  EXPECT_EQ(provider.latestDisplayLayout(), *changed);

  // A stopped server answers nothing; the snapshot is still there.
  display.pause();
  EXPECT_EQ(provider.latestDisplayLayout(), *changed);
  display.resume();
}

TEST(RandrDisplayLayoutProvider, MonitorNamesThatAreNotUTF8AreReadAsLatin1) {
  test::XvfbDisplay display("1920x1080x24");
  struct Case {
    const char* label;
    const char* octal;  // the name's bytes, as printf(1) spells them for xrandr
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Latin-1", "Caf\\351", "Caf\xC3\xA9"},
      {"Latin-1 bytes that are never UTF-8", "\\377\\240end",
       "\xC3\xBF\xC2\xA0"
       "end"},
      {"UTF-8 stays as it is", "\\303\\211cran",
       "\xC3\x89"
       "cran"},
  };
  int x = 1920;
  for (const auto& c : cases) {
    const std::string geometry = "800/211x600/158+" + std::to_string(x) + "+0";
    ASSERT_EQ(display.run("xrandr --setmonitor \"$(printf '" + std::string(c.octal) + "')\" " +
                          geometry + " none"),
              0);
    x += 800;
  }
  RandrDisplayLayoutProvider provider({display.name(), 200ms, {}});
  const DisplayLayout layout = provider.currentDisplayLayout();
  ASSERT_EQ(layout.displays.size(), 1 + cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(std::any_of(layout.displays.begin(), layout.displays.end(),
                            [&](const DisplayDescriptor& d) { return d.name == c.expected; }));
  }
  // The layout goes to clients as JSON, whose writer takes only UTF-8.
  EXPECT_NO_THROW(json::encodeCompact(layout));
}

TEST(RandrDisplayLayoutProvider, UnreachableServerGivesEmptyLayoutAfterRetries) {
  std::vector<std::chrono::milliseconds> waits;
  RandrDisplayLayoutProvider provider(
      {":4095", 200ms, [&](std::chrono::milliseconds d) { waits.push_back(d); }});
  const DisplayLayout layout = provider.currentDisplayLayout();
  EXPECT_TRUE(layout.displays.empty());
  EXPECT_FALSE(layout.primaryDisplayID);
  EXPECT_EQ(layout.virtualBounds, DesktopRect::zero);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(5, 200ms));
}

}  // namespace
}  // namespace norvane
