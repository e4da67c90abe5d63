// Low Power Mode from power-profiles-daemon, against python3-dbusmock's template of the daemon on
// a private system bus started by the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_app/linux/power_profiles_low_power_source.h"
#include "private_bus.h"

extern char** environ;

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// The profile name is appended straight after "variant:string:", so adding "power-saver" makes the
// last argument "variant:string:power-saver".
const char* const kSetPowerSaver =
    "dbus-send --system --print-reply --dest=net.hadess.PowerProfiles /net/hadess/PowerProfiles "
    "org.freedesktop.DBus.Properties.Set string:net.hadess.PowerProfiles string:ActiveProfile "
    "variant:string:";

TEST(PowerProfilesLowPowerSource, FollowsThePowerSaverProfileAndTheDaemon) {
  // The bus has to exist before any source, mock or dbus-send: its constructor puts its address in
  // this process's environment, which the child processes inherit.
  PrivateBus bus(PrivateBus::Kind::system);
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";

  {  // No daemon on the bus: off.
    PowerProfilesLowPowerSource source;
    // Off is also what a source could report before it has asked the bus, so the checks below mean
    // something only after the first read has finished.
    ASSERT_TRUE(eventually([&] { return source.hasReadInitialState(); }));
    EXPECT_FALSE(source.isLowPowerModeEnabled());
    EXPECT_FALSE(source.activeProfile());
  }

  pid_t mock = spawnProcess(
      {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "power_profiles_daemon"});
  // A running mock process may not own its bus name yet. Polling until a property read succeeds
  // makes sure the source below starts with the daemon present.
  ASSERT_TRUE(eventually([] {
    return runQuietly(
               "dbus-send --system --print-reply --dest=net.hadess.PowerProfiles "
               "/net/hadess/PowerProfiles org.freedesktop.DBus.Properties.Get "
               "string:net.hadess.PowerProfiles string:ActiveProfile") == 0;
  }));

  PowerProfilesLowPowerSource source;
  std::mutex mutex;
  int announcements = 0;
  source.setChangeHandler([&] {
    // The handler and the final check take the same mutex, so the count is never read while it is
    // being changed.
    std::lock_guard lock(mutex);
    ++announcements;
  });
  ASSERT_TRUE(
      eventually([&] { return source.activeProfile() == std::optional<std::string>("balanced"); }));
  EXPECT_FALSE(source.isLowPowerModeEnabled());

  // Each change is waited for before the next one is made. Setting the profiles back to back could
  // let the source miss a state in between, and the count at the end would vary.
  ASSERT_EQ(runQuietly(std::string(kSetPowerSaver) + "power-saver"), 0);
  EXPECT_TRUE(eventually([&] { return source.isLowPowerModeEnabled(); }));
  ASSERT_EQ(runQuietly(std::string(kSetPowerSaver) + "performance"), 0);
  EXPECT_TRUE(eventually([&] { return !source.isLowPowerModeEnabled(); }));
  ASSERT_EQ(runQuietly(std::string(kSetPowerSaver) + "power-saver"), 0);
  EXPECT_TRUE(eventually([&] { return source.isLowPowerModeEnabled(); }));

  // The daemon leaves the bus: Low Power Mode reads as off again.
  stopProcess(mock);
  EXPECT_TRUE(
      eventually([&] { return !source.isLowPowerModeEnabled() && !source.activeProfile(); }));
  std::lock_guard lock(mutex);
  // One announcement per switch: on with power-saver, off with performance, on again, and off when
  // the daemon leaves. The first reading of "balanced" adds none, since the mode was off before it
  // too.
  EXPECT_EQ(announcements, 4);
}

}  // namespace
}  // namespace norvane::test
