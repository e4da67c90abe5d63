// The display kept on: through a screen saver service (python3-dbusmock on a private session bus)
// and, without one, through the X server of a private Xvfb, whose own screen saver is the oracle.

#include "host_app/linux/display_sleep_inhibitor.h"

#include <gtest/gtest.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "../../capture_engine/xvfb_display.h"
#include "../../support/test_x_connection.h"
#include "private_bus.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

const std::string kService = "org.freedesktop.ScreenSaver";
const std::string kPath = "/org/freedesktop/ScreenSaver";

TEST(DisplaySleepInhibitor, AsksTheScreenSaverServiceAndGivesItsCookieBack) {
  PrivateBus bus(PrivateBus::Kind::session);
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  pid_t mock =
      spawnProcess({"/usr/bin/python3", "-m", "dbusmock", "--session", kService, kPath, kService});
  ASSERT_TRUE(eventually([&] {
    return bus.call(kService, kPath, "org.freedesktop.DBus.Mock.GetCalls").find("Error") ==
           std::string::npos;
  }));
  const std::string addMethod = "org.freedesktop.DBus.Mock.AddMethod";
  bus.call(kService, kPath, addMethod, "'" + kService + "' 'Inhibit' 'ss' 'u' 'ret = 4242'");
  bus.call(kService, kPath, addMethod, "'" + kService + "' 'UnInhibit' 'u' '' ''");

  DisplaySleepInhibitor inhibitor(":2147483");  // no such display: the service must answer
  auto assertion = inhibitor.preventIdleDisplaySleep("streaming to a client");
  ASSERT_NE(assertion, nullptr);
  const auto calls = [&](const std::string& method) {
    return bus.call(kService, kPath, "org.freedesktop.DBus.Mock.GetMethodCalls",
                    "'" + method + "'");
  };
  EXPECT_NE(calls("Inhibit").find("[<'Norvane Host'>, <'streaming to a client'>]"),
            std::string::npos)
      << calls("Inhibit");
  EXPECT_EQ(calls("UnInhibit").find("4242"), std::string::npos);
  assertion.reset();
  EXPECT_NE(calls("UnInhibit").find("[<uint32 4242>]"), std::string::npos) << calls("UnInhibit");
  stopProcess(mock);
}

// The server's screen saver state: XCB_SCREENSAVER_STATE_ON once it has come on.
int screenSaverState(const std::string& display) {
  xcb_connection_t* c = test::connectToTestDisplay(display);
  int state = -1;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_screensaver_query_info_reply_t* info =
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, screen->root), nullptr);
    if (info) state = info->state;
    free(info);
  }
  xcb_disconnect(c);
  return state;
}

TEST(DisplaySleepInhibitor, WithoutAServiceTheXServerKeepsTheScreenOnUntilTheLastHoldEnds) {
  PrivateBus bus(PrivateBus::Kind::session);  // a session bus, but no screen saver service on it
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  XvfbDisplay display;
  ASSERT_EQ(display.run("xset s 1 1"), 0);
  const std::string before = testing::runCommand("DISPLAY=" + display.name() + " xset q");
  ASSERT_NE(before.find("timeout:  1"), std::string::npos) << before;

  DisplaySleepInhibitor inhibitor(display.name());
  auto first = inhibitor.preventIdleDisplaySleep("streaming");
  auto second = inhibitor.preventIdleDisplaySleep("streaming");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(display.run("xset s reset"), 0);

  // With a one-second timeout the saver would be on well within this wait; the second hold still
  // keeps it off after the first one ended.
  first.reset();
  std::this_thread::sleep_for(2500ms);
  EXPECT_NE(screenSaverState(display.name()), XCB_SCREENSAVER_STATE_ON);
  const std::string held = testing::runCommand("DISPLAY=" + display.name() + " xset q");
  if (held.find("DPMS is") != std::string::npos) {
    EXPECT_NE(held.find("DPMS is Disabled"), std::string::npos) << held;
  }

  second.reset();
  EXPECT_TRUE(
      eventually([&] { return screenSaverState(display.name()) == XCB_SCREENSAVER_STATE_ON; }));
  // The user's settings are as they were: same timeouts, DPMS as before.
  EXPECT_EQ(testing::runCommand("DISPLAY=" + display.name() + " xset q"), before);
}

TEST(DisplaySleepInhibitor, WithNeitherAServiceNorAnXServerNothingIsHeld) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvane-no-bus", 1);
  DisplaySleepInhibitor inhibitor(":2147483");
  EXPECT_EQ(inhibitor.preventIdleDisplaySleep("streaming"), nullptr);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace norvane::test
