// The main window's first place on the test program's Xvfb (1600x1200, unscaled): without a
// window manager at once; under openbox once openbox has said what frame it draws, which the
// placement counts and openbox then keeps; with a window manager that says it answers and does
// not, after the limit; kept when the answer brings a made-up place as well.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QRasterWindow>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../app/e2e_support.h"
#include "../../host_app/services/temporary_folder.h"
#include "../openbox_desktop.h"
#include "../process_events_until.h"
#include "fake_window_manager.h"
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

std::string corner(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y());
}

// Where the X server has `window`'s top-left corner, as xwininfo reads it: "x,y", else what
// xwininfo said.
std::string xServerCorner(const QWindow& window) {
  const std::string info = e2e::capture("xwininfo -id " + std::to_string(window.winId()) + " 2>&1");
  int x = 0, y = 0;
  const auto read = [&info](const std::string& label, int& value) {
    const auto at = info.find(label);
    return at != std::string::npos &&
           std::sscanf(info.c_str() + at + label.size(), "%d", &value) == 1;
  };
  if (!read("Absolute upper-left X:", x) || !read("Absolute upper-left Y:", y)) return info;
  return std::to_string(x) + "," + std::to_string(y);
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
    EXPECT_EQ(xServerCorner(window), corner(placed));
    EXPECT_EQ(window.geometry(), placed);
  }
}

// Runs the Qt loop until Qt has handled every event the X server sent it before this call: a
// property changed now comes back after them. False when it never did.
bool eventsHandled(const QWindow& window) {
  struct Mark : QAbstractNativeEventFilter {
    xcb_atom_t name = atom("_NORVANE_TEST_MARK");
    bool seen = false;
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
      const auto* event = static_cast<const xcb_generic_event_t*>(message);
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
          reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == name)
        seen = true;
      return false;
    }
  } mark;
  const std::uint32_t value = 1;
  xcb_change_property(connection(), XCB_PROP_MODE_REPLACE,
                      static_cast<xcb_window_t>(window.winId()), mark.name, XCB_ATOM_CARDINAL, 32,
                      1, &value);
  xcb_flush(connection());
  qGuiApp->installNativeEventFilter(&mark);
  return processEventsUntil([&] { return mark.seen; });
}

// A window manager that lists the request among what it supports and never answers: the window
// is placed, without a frame, once the limit has passed.
TEST(FirstWindowPlacementTest, AnUnansweredRequestIsWaitedForAtMostTheLimit) {
  FakeWindowManager mute;
  ASSERT_TRUE(mute.ready());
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
}

// Openbox answers the frame request with a synthetic ConfigureNotify as well, at the place its
// frame would give the window as it was then; under load Qt handles it only after the frame was
// read and the window placed. The window keeps its place, and shows there. Once it is mapped, such
// an event counts again.
TEST(FirstWindowPlacementTest, AMadeUpPlaceInTheAnswerDoesNotUndoThePlacement) {
  FakeWindowManager openboxLike;
  ASSERT_TRUE(openboxLike.ready());
  QRasterWindow window;
  FirstWindowPlacement placement(kPreferred, kMinimum);
  placement.place(&window);
  const auto id = static_cast<xcb_window_t>(window.winId());
  openboxLike.answer(id, QRect(1, 20, 160, 160), 1, 1, 20, 4);
  placement.tick();  // reads the frame before Qt has handled the event that came first
  ASSERT_TRUE(placement.isPlaced());
  const QRect placed((1600 - 720 - 2) / 2 + 1, (1200 - 520 - 24) / 2 + 20, 720, 520);
  EXPECT_EQ(window.geometry(), placed);
  ASSERT_TRUE(eventsHandled(window));
  EXPECT_EQ(window.geometry(), placed);

  openboxLike.carryOutRequests();
  window.show();
  openboxLike.carryOutRequests();
  ASSERT_TRUE(processEventsUntil([&] { return window.isExposed(); }));
  EXPECT_EQ(window.geometry(), placed);
  EXPECT_EQ(xServerCorner(window), corner(placed));

  const QRect moved(300, 200, 720, 520);
  openboxLike.sendConfigure(id, moved);
  ASSERT_TRUE(eventsHandled(window));
  EXPECT_EQ(window.geometry(), moved);
}

}  // namespace
}  // namespace norvane::test
