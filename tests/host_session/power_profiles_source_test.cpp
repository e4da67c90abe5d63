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

// POSIX leaves this declaration to the program. Passing it on gives children the bus address that
// PrivateSystemBus sets.
extern char** environ;

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// Takes the arguments by value because argv needs writable strings, which must stay alive until
// the spawn returns. A valid pid only means that a process was created, so callers still poll
// until the program answers.
pid_t spawnProcess(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void stopProcess(pid_t& pid) {
  // kill() with 0 or -1 would signal a whole group or every process it may reach, so a failed
  // spawn must stop here. Resetting pid below makes a second call do nothing.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Waits for the exit, so the process is really gone on return and leaves no zombie.
  waitpid(pid, &status, 0);
  pid = -1;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once even with a limit of 0.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A dbus-daemon of system type listening on a socket in a private folder.
class PrivateSystemBus {
 public:
  PrivateSystemBus()
      : dir_(std::filesystem::temp_directory_path() / ("norvane-bus-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const auto socket = dir_ / "system_bus_socket";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
        << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_type="method_call"/>
    <allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    address_ = "unix:path=" + socket.string();
    // Has to precede the spawns and the first source, as they find the bus through this variable.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    // With --nofork the spawned pid stays the daemon's own, so stopProcess() ends the right
    // process.
    daemon_ = spawnProcess({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                            "--nofork", "--nopidfile", "--nosyslog"});
    ready_ = daemon_ > 0 && eventually([&] {
               return run("dbus-send --system --dest=org.freedesktop.DBus / "
                          "org.freedesktop.DBus.GetId") == 0;
             });
  }
  ~PrivateSystemBus() {
    stopProcess(daemon_);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::filesystem::remove_all(dir_);
  }
  bool ready() const { return ready_; }
  static int run(const std::string& command) {
    // 0 only if the command ran and succeeded, which makes it usable as a poll.
    return std::system((command + " >/dev/null 2>&1").c_str());
  }

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  bool ready_ = false;
};

// The profile name is appended directly, giving for example variant:string:power-saver.
const char* const kSetPowerSaver =
    "dbus-send --system --print-reply --dest=net.hadess.PowerProfiles /net/hadess/PowerProfiles "
    "org.freedesktop.DBus.Properties.Set string:net.hadess.PowerProfiles string:ActiveProfile "
    "variant:string:";

TEST(PowerProfilesLowPowerSource, FollowsThePowerSaverProfileAndTheDaemon) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";

  {  // No daemon on the bus: off.
    PowerProfilesLowPowerSource source;
    // Without this wait, an off reading could merely mean that the source had not looked yet.
    ASSERT_TRUE(eventually([&] { return source.hasReadInitialState(); }));
    EXPECT_FALSE(source.isLowPowerModeEnabled());
    EXPECT_FALSE(source.activeProfile());
  }

  pid_t mock = spawnProcess(
      {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "power_profiles_daemon"});
  ASSERT_TRUE(eventually([] {
    return PrivateSystemBus::run(
               "dbus-send --system --print-reply --dest=net.hadess.PowerProfiles "
               "/net/hadess/PowerProfiles org.freedesktop.DBus.Properties.Get "
               "string:net.hadess.PowerProfiles string:ActiveProfile") == 0;
  }));

  PowerProfilesLowPowerSource source;
  std::mutex mutex;
  int announcements = 0;
  source.setChangeHandler([&] {
    // The handler may be called on another thread than the test's, so the count is locked.
    std::lock_guard lock(mutex);
    ++announcements;
  });
  // Fixes the starting point: balanced counts as off, so the next change is the first to switch
  // the mode.
  ASSERT_TRUE(
      eventually([&] { return source.activeProfile() == std::optional<std::string>("balanced"); }));
  EXPECT_FALSE(source.isLowPowerModeEnabled());

  ASSERT_EQ(PrivateSystemBus::run(std::string(kSetPowerSaver) + "power-saver"), 0);
  EXPECT_TRUE(eventually([&] { return source.isLowPowerModeEnabled(); }));
  ASSERT_EQ(PrivateSystemBus::run(std::string(kSetPowerSaver) + "performance"), 0);
  EXPECT_TRUE(eventually([&] { return !source.isLowPowerModeEnabled(); }));
  // Switched on again so that the daemon's exit has something to turn off.
  ASSERT_EQ(PrivateSystemBus::run(std::string(kSetPowerSaver) + "power-saver"), 0);
  EXPECT_TRUE(eventually([&] { return source.isLowPowerModeEnabled(); }));

  // The daemon leaves the bus: Low Power Mode reads as off again.
  stopProcess(mock);
  EXPECT_TRUE(
      eventually([&] { return !source.isLowPowerModeEnabled() && !source.activeProfile(); }));
  std::lock_guard lock(mutex);
  // On, off, on, then off when the daemon leaves. The first reading, balanced, adds none because
  // the mode was off already.
  EXPECT_EQ(announcements, 4);
}

}  // namespace
}  // namespace norvane::test
