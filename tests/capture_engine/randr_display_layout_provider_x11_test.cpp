#include "capture_engine/linux/randr_display_layout_provider.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_property.h"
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
  const auto hangGuard = std::chrono::steady_clock::now() + 60s;
  while (!(changed && changed->displays.size() == 2) &&
         std::chrono::steady_clock::now() < hangGuard)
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

// A server that came up after the host: the query a stream starts with also brings the snapshot
// up to date, so the first pointer command finds the display without waiting for a re-check.
TEST(RandrDisplayLayoutProvider, AQueryThatFindsALateServerRefreshesTheSnapshot) {
  const std::string later = test::unusedDisplayName();
  RandrDisplayLayoutProvider provider({later, 1h, [](std::chrono::milliseconds) {}});
  EXPECT_TRUE(provider.latestDisplayLayout().displays.empty());
  test::XServerProcess server(
      {"Xvfb", later, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
  ASSERT_EQ(server.name(), later);
  const DisplayLayout found = provider.currentDisplayLayout();
  ASSERT_EQ(found.displays.size(), 1u);
  EXPECT_EQ(provider.latestDisplayLayout(), found);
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

// The first announced layout that `wanted` accepts.
template <class Wanted>
std::optional<DisplayLayout> awaitLayout(Broadcaster<DisplayLayout>::Subscription& changes,
                                         Wanted wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline)
    if (auto layout = changes.nextBlocking(100ms); layout && wanted(*layout)) return layout;
  return std::nullopt;
}

// The visible frames of the screen and of SIDE, in that order, and the one scale of both.
struct Hints {
  DesktopRect screen, side;
  double scale = 1;
  bool operator==(const Hints&) const = default;
};
std::optional<Hints> hintsOf(const DisplayLayout& layout, const std::string& sideID) {
  if (layout.displays.size() != 2) return std::nullopt;
  const auto side = layout.displayWithID(sideID);
  const auto& screen = layout.displays[0].id == sideID ? layout.displays[1] : layout.displays[0];
  if (!side || !side->visibleFrame || !screen.visibleFrame ||
      side->scaleFactor != screen.scaleFactor)
    return std::nullopt;
  return Hints{*screen.visibleFrame, *side->visibleFrame, screen.scaleFactor};
}

// What a window manager and a desktop's settings daemon publish, set by hand: the work area per
// desktop, the current desktop, and Xft.dpi in the resources. Changes come from the root window's
// property events alone: the periodic re-check never fires here.
TEST(RandrDisplayLayoutProvider, VisibleFramesAndScaleFollowTheWorkAreaAndXftDPI) {
  test::XvfbDisplay display("1920x1080x24");
  ASSERT_EQ(display.run("xrandr --setmonitor SIDE 800/211x600/158+1920+0 none"), 0);
  const std::string side = atomID(display, "SIDE");
  RandrDisplayLayoutProvider provider({display.name(), 1h, {}});
  auto changes = provider.layoutChanges();
  const DesktopRect wholeScreen{{0, 0}, {1920, 1080}}, wholeSide{{1920, 0}, {800, 600}};

  // No work area and no resources: each display is visible whole, at scale 1.
  ASSERT_NE(output(display, "xprop -root _NET_WORKAREA").find("not found"), std::string::npos);
  ASSERT_EQ(output(display, "xrdb -query"), "");
  const DisplayLayout plain = provider.currentDisplayLayout();
  EXPECT_EQ(hintsOf(plain, side), (Hints{wholeScreen, wholeSide, 1}));
  for (const auto& d : plain.displays) EXPECT_EQ(d.visibleFrame, d.frame);

  struct Step {
    const char* label;
    std::vector<std::string> commands;
    Hints expected;
  };
  const DesktopRect aboveBottomPanel{{0, 0}, {1920, 1040}};
  const std::vector<Step> steps = {
      // A bottom panel of 40 pixels on the 1080-high screen cuts it and leaves SIDE whole.
      {"panel cuts one monitor of two",
       {"xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 0, 2720, 1040'"},
       {aboveBottomPanel, wholeSide, 1}},
      // Already top-left with y downward, as the frames: a top bar of 25 needs no flip.
      {"second desktop is current",
       {"xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 0, 2720, 1040, 0, 25, 2720, 1055'",
        "xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 1"},
       {{{0, 25}, {1920, 1055}}, {{1920, 25}, {800, 575}}, 1}},
      {"switch back to the first desktop",
       {"xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0"},
       {aboveBottomPanel, wholeSide, 1}},
      {"Xft.dpi 144",
       {"echo 'Xft.dpi: 144' | DISPLAY=" + display.name() + " xrdb -nocpp -merge"},
       {aboveBottomPanel, wholeSide, 1.5}},
      {"work area gone", {"xprop -root -remove _NET_WORKAREA"}, {wholeScreen, wholeSide, 1.5}},
      {"a current desktop without a work area falls back to the first",
       {"xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 7",
        "xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 0, 2720, 1040, 0, 25, 2720, "
        "1055'"},
       {aboveBottomPanel, wholeSide, 1.5}},
      {"resources gone", {"xrdb -remove"}, {aboveBottomPanel, wholeSide, 1}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    for (const auto& command : step.commands) ASSERT_EQ(display.run(command), 0) << command;
    const auto announced = awaitLayout(
        changes, [&](const DisplayLayout& l) { return hintsOf(l, side) == step.expected; });
    ASSERT_TRUE(announced) << "no layout with the new work area or scale was announced";
    EXPECT_EQ(provider.latestDisplayLayout(), *announced);
    for (const auto& d : announced->displays) EXPECT_EQ(d.pixelSize, d.frame.size);
  }
}

// The scale is what xrdb itself reads back from the server's resources, over 96.
TEST(RandrDisplayLayoutProvider, ScaleIsXftDPIAsXrdbReadsItOver96) {
  test::XvfbDisplay display("1920x1080x24");
  for (const char* dpi : {"192", "120", "96"}) {
    SCOPED_TRACE(dpi);
    ASSERT_EQ(display.run("echo 'Xft.antialias: 1\nXft.dpi: " + std::string(dpi) +
                          "' | DISPLAY=" + display.name() + " xrdb -nocpp -load"),
              0);
    const std::string query = output(display, "xrdb -query | grep '^Xft.dpi:'");
    ASSERT_FALSE(query.empty());
    RandrDisplayLayoutProvider provider({display.name(), 1h, {}});
    const DisplayLayout layout = provider.currentDisplayLayout();
    ASSERT_EQ(layout.displays.size(), 1u);
    EXPECT_EQ(layout.displays[0].scaleFactor, std::stod(query.substr(8)) / 96);
  }
  // Values no desktop scales by reach clients as no scale at all.
  for (const char* dpi : {"1e300", "1e-300", "12"}) {
    SCOPED_TRACE(dpi);
    ASSERT_EQ(display.run("echo 'Xft.dpi: " + std::string(dpi) + "' | DISPLAY=" + display.name() +
                          " xrdb -nocpp -load"),
              0);
    ASSERT_NE(output(display, "xrdb -query").find(dpi), std::string::npos);
    RandrDisplayLayoutProvider provider({display.name(), 1h, {}});
    EXPECT_EQ(provider.currentDisplayLayout().displays.at(0).scaleFactor, 1.0);
  }
}

// What a window manager does at each focus change: sets _NET_ACTIVE_WINDOW on the root window,
// here every 0.25 s from a connection and thread of its own, until destroyed.
class ActiveWindowChurn {
 public:
  static constexpr auto kPeriod = 250ms;

  explicit ActiveWindowChurn(const std::string& display)
      : thread_([this, display] { run(display); }) {}
  ~ActiveWindowChurn() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Waits until the server has taken `count` changes; false when it has not within a hang guard.
  bool awaitChanges(int count) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, 20s, [&] { return changes_ >= count; });
  }

 private:
  void run(const std::string& display) {
    auto x = x11::Connection::open(display);
    if (!x) return;
    xcb_connection_t* c = x->get();
    const xcb_atom_t active = x11::internAtom(c, "_NET_ACTIVE_WINDOW");
    std::unique_lock lock(mutex_);
    for (std::uint32_t window = 1; !stop_; ++window) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->root(), active, XCB_ATOM_WINDOW, 32, 1,
                          &window);
      // A round trip: the change has reached the server when it answers.
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      ++changes_;
      wake_.notify_all();
      wake_.wait_for(lock, kPeriod, [&] { return stop_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  int changes_ = 0;    // guarded by mutex_
  std::thread thread_;
};

// A monitor deleted by hand sends no event: only the periodic re-check finds it. Property changes
// that the layout does not read, coming more often than the re-check, must not hold it back.
TEST(RandrDisplayLayoutProvider, ActiveWindowChurnDoesNotHoldBackTheRecheck) {
  test::XvfbDisplay display("1920x1080x24");
  ASSERT_EQ(display.run("xrandr --setmonitor SIDE 800/211x600/158+1920+0 none"), 0);
  constexpr auto kRecheck = 1s;
  RandrDisplayLayoutProvider provider({display.name(), kRecheck, {}});
  ASSERT_EQ(provider.latestDisplayLayout().displays.size(), 2u);
  auto changes = provider.layoutChanges();
  ActiveWindowChurn churn(display.name());
  ASSERT_TRUE(churn.awaitChanges(4));

  const auto removing = std::chrono::steady_clock::now();
  ASSERT_EQ(display.run("xrandr --delmonitor SIDE"), 0);
  const auto announced =
      awaitLayout(changes, [](const DisplayLayout& l) { return l.displays.size() == 1; });
  const auto late = std::chrono::steady_clock::now() - removing;
  ASSERT_TRUE(announced) << "the removal was not announced while the active window changed";
  // Held back by the churn, the removal waited for a pause in it. One re-check interval, plus a
  // wide margin for a busy machine (starting xrandr, the query), is still far below.
  EXPECT_LT(late, kRecheck + 4s);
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
