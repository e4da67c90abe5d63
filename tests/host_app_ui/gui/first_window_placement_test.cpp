// The main window's first place on the test program's Xvfb (1600x1200, unscaled): without a
// window manager at once; under openbox once openbox has said what frame it draws, which the
// placement counts and openbox then keeps; with a window manager that says it answers and does
// not, after the limit.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QRasterWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../app/e2e_support.h"
#include "../../host_app/services/temporary_folder.h"
#include "../openbox_desktop.h"
#include "../process_events_until.h"
#include "host_app_ui/qt/first_window_placement.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

constexpr WindowSize kPreferred{720, 520};
constexpr WindowSize kMinimum{420, 480};

struct SteppedClock {
  double now = 50.0;
  FirstWindowPlacement::Clock clock() {
    return [this] { return now; };
  }
};

xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection(), xcb_intern_atom(connection(), 0, std::strlen(name), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
  free(reply);
  return value;
}

TEST(FirstWindowPlacementTest, WithoutAWindowManagerAtOnceCentredOnTheScreen) {
  ASSERT_EQ(e2e::capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1").find("window id"),
            std::string::npos);
  QRasterWindow window;
  FirstWindowPlacement placement(kPreferred, kMinimum);
  int placed = 0;
  QObject::connect(&placement, &FirstWindowPlacement::placed, [&] { ++placed; });
  placement.place(&window);
  EXPECT_EQ(placed, 1);
  EXPECT_EQ(window.geometry(), QRect(440, 340, 720, 520));
  EXPECT_FALSE(window.isVisible());
}

// Openbox's frame: a title bar above the content, a handle below it, thin sides. The window shows
// where it was placed, its frame centred on the screen.
TEST(FirstWindowPlacementTest, UnderOpenboxTheFrameCountsAndTheWindowStaysWhereItWasPlaced) {
  testing::TemporaryFolder logs;
  OpenboxDesktop openbox(logs.path() / "openbox.log");
  ASSERT_TRUE(openbox.ready()) << openbox.output();
  {
    QRasterWindow window;
    FirstWindowPlacement placement(kPreferred, kMinimum);
    placement.place(&window);
    ASSERT_TRUE(processEventsUntil([&] { return placement.isPlaced(); }));
    // The frame openbox published for the window, as xprop reads it: left, right, top, bottom.
    const std::string extents =
        e2e::capture("xprop -id " + std::to_string(window.winId()) + " _NET_FRAME_EXTENTS 2>&1");
    int left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left,
                          &right, &top, &bottom),
              4)
        << extents;
    EXPECT_GT(top, 10) << "openbox's title bar";
    EXPECT_EQ(window.size(), QSize(720, 520));
    const QRect placed = window.geometry();
    EXPECT_EQ(placed.x() - left, (1600 - 720 - left - right) / 2);
    EXPECT_EQ(placed.y() - top, (1200 - 520 - top - bottom) / 2);
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return window.isExposed(); }));
    // Where the X server has it, as xwininfo reads it.
    const std::string info =
        e2e::capture("xwininfo -id " + std::to_string(window.winId()) + " 2>&1");
    EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(placed.x()) + "\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(placed.y()) + "\n"),
              std::string::npos)
        << info;
  }
}

// A window manager that lists the request among what it supports and never answers: the window
// is placed, without a frame, once the limit has passed.
TEST(FirstWindowPlacementTest, AnUnansweredRequestIsWaitedForAtMostTheLimit) {
  xcb_connection_t* c = connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  QRasterWindow mute;  // the window manager's check window
  const auto id = static_cast<xcb_window_t>(mute.winId());
  const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t supported = atom("_NET_SUPPORTED");
  const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
  for (const xcb_window_t on : {root, id})
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, check, XCB_ATOM_WINDOW, 32, 1, &id);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, supported, XCB_ATOM_ATOM, 32, 1, &request);
  xcb_flush(c);

  SteppedClock time;
  QRasterWindow window;
  FirstWindowPlacement placement(kPreferred, kMinimum, time.clock());
  placement.place(&window);
  EXPECT_FALSE(placement.isPlaced());
  time.now += FirstWindowPlacement::kAnswerLimitSeconds - 0.1;
  placement.tick();
  EXPECT_FALSE(placement.isPlaced());
  time.now += 0.2;
  placement.tick();
  EXPECT_TRUE(placement.isPlaced());
  EXPECT_EQ(window.geometry(), QRect(440, 340, 720, 520));

  xcb_delete_property(c, root, check);
  xcb_delete_property(c, root, supported);
  xcb_flush(c);
}

}  // namespace
}  // namespace norvane::test
