// Sleep, wake and the idle inhibitor against python3-dbusmock's logind template on a private
// system bus; the template's own list of inhibitors (ListInhibitors) is the oracle.

#include "host_app/linux/logind_power_manager.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "private_bus.h"

namespace norvane::test {
namespace {

const std::string kLogind = "org.freedesktop.login1";
const std::string kLogindPath = "/org/freedesktop/login1";

class LogindMock {
 public:
  explicit LogindMock(const PrivateBus& bus) : bus_(bus) {
    pid_ = spawnProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind"});
    ready_ = eventually([&] {
      const std::string list = inhibitors();
      return list.find("[") != std::string::npos && list.find("Error") == std::string::npos;
    });
  }
  ~LogindMock() { stopProcess(pid_); }
  bool ready() const { return ready_; }

  // For instance "[('sleep', 'Norvane Host', 'why', 'delay', 1000, 123456)]".
  std::string inhibitors() const {
    return bus_.call(kLogind, kLogindPath, "org.freedesktop.login1.Manager.ListInhibitors");
  }
  int count(const std::string& what, const std::string& why, const std::string& mode) const {
    const std::string entry = "('" + what + "', 'Norvane Host', '" + why + "', '" + mode + "'";
    const std::string list = inhibitors();
    int n = 0;
    for (auto at = list.find(entry); at != std::string::npos; at = list.find(entry, at + 1)) ++n;
    return n;
  }
  int sleepDelays() const { return count("sleep", LogindPowerManager::kSleepReason, "delay"); }
  void prepareForSleep(bool start) const {
    bus_.call(kLogind, kLogindPath, "org.freedesktop.DBus.Mock.EmitSignal",
              std::string("org.freedesktop.login1.Manager PrepareForSleep b \"[<") +
                  (start ? "true" : "false") + ">]\"");
  }

 private:
  const PrivateBus& bus_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The core's executor on a thread of the test; willSleep waits on a gate the test opens.
class Host {
 public:
  Host() : thread_([this] { io_.run(); }) {}
  ~Host() {
    work_.reset();
    asio::post(io_, [this] { gate_.reset(); });
    thread_.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  asio::awaitable<void> willSleep() {
    ++sleeps;
    gate_.emplace(io_, asio::steady_timer::time_point::max());
    std::error_code ignored;
    co_await gate_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    ++sleepsDone;
  }
  void openGate() {
    asio::post(io_, [this] {
      if (gate_) gate_->cancel();
    });
  }

  std::atomic<int> sleeps{0};
  std::atomic<int> sleepsDone{0};
  std::atomic<int> wakes{0};

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<asio::steady_timer> gate_;
  std::thread thread_;
};

TEST(LogindPowerManager, SleepWaitsForTheHostToStopAndWakeTakesTheDelayAgain) {
  PrivateBus bus(PrivateBus::Kind::system);
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  LogindMock logind(bus);
  ASSERT_TRUE(logind.ready()) << "dbusmock's logind did not start";

  Host host;
  LogindPowerManager manager;
  manager.start(
      host.executor(), [&] { return host.willSleep(); }, [&] { ++host.wakes; });
  ASSERT_TRUE(eventually([&] { return logind.sleepDelays() == 1; })) << logind.inhibitors();

  // Sleep: the delay stays while willSleep runs and goes once it has completed.
  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return host.sleeps == 1; }));
  EXPECT_EQ(logind.sleepDelays(), 1) << "released before the host had stopped";
  host.openGate();
  EXPECT_TRUE(eventually([&] { return logind.sleepDelays() == 0; })) << logind.inhibitors();
  EXPECT_EQ(host.wakes, 0);

  // Wake: didWake, and the delay is back for the next sleep.
  logind.prepareForSleep(false);
  EXPECT_TRUE(eventually([&] { return host.wakes == 1; }));
  EXPECT_TRUE(eventually([&] { return logind.sleepDelays() == 1; })) << logind.inhibitors();

  // logind stopped waiting (InhibitDelayMaxSec) and the machine woke before willSleep completed:
  // its late completion must not drop the delay held for the next sleep.
  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return host.sleeps == 2; }));
  logind.prepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return host.wakes == 2; }));
  host.openGate();
  ASSERT_TRUE(eventually([&] { return host.sleepsDone == 2; }));
  // A round trip through the manager's bus thread: whatever the completion queued has run.
  EXPECT_NE(manager.preventIdleSystemSleep("probe"), nullptr);
  EXPECT_EQ(logind.sleepDelays(), 1) << logind.inhibitors();

  // Stopped: no delay, and a sleep no longer reaches the host.
  manager.stop();
  EXPECT_TRUE(eventually([&] { return logind.sleepDelays() == 0; })) << logind.inhibitors();
  logind.prepareForSleep(true);
  EXPECT_NE(manager.preventIdleSystemSleep("probe"), nullptr);
  EXPECT_EQ(host.sleeps, 2);
}

TEST(LogindPowerManager, IdleInhibitorLivesExactlyAsLongAsTheAssertion) {
  PrivateBus bus(PrivateBus::Kind::system);
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  {
    // A bus without logind: nothing to hold, and the caller is told.
    LogindPowerManager manager;
    EXPECT_EQ(manager.preventIdleSystemSleep("keep awake"), nullptr);
  }
  LogindMock logind(bus);
  ASSERT_TRUE(logind.ready()) << "dbusmock's logind did not start";

  LogindPowerManager manager;
  auto first = manager.preventIdleSystemSleep("keep awake");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(logind.count("idle", "keep awake", "block"), 1) << logind.inhibitors();
  EXPECT_EQ(logind.sleepDelays(), 0) << "a delay without start()";
  first.reset();
  EXPECT_TRUE(eventually([&] { return logind.count("idle", "keep awake", "block") == 0; }))
      << logind.inhibitors();

  // It outlives its manager.
  std::unique_ptr<PowerAssertion> survivor;
  {
    LogindPowerManager other;
    survivor = other.preventIdleSystemSleep("other");
    ASSERT_NE(survivor, nullptr);
  }
  EXPECT_EQ(logind.count("idle", "other", "block"), 1) << logind.inhibitors();
  survivor.reset();
  EXPECT_TRUE(eventually([&] { return logind.count("idle", "other", "block") == 0; }));
}

TEST(LogindPowerManager, WithoutASystemBusNothingIsHeldAndNothingBreaks) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/norvane-no-bus", 1);
  Host host;
  {
    LogindPowerManager manager;
    EXPECT_EQ(manager.preventIdleSystemSleep("keep awake"), nullptr);
    manager.start(
        host.executor(), [&] { return host.willSleep(); }, [&] { ++host.wakes; });
    manager.stop();
    EXPECT_EQ(manager.preventIdleSystemSleep("keep awake"), nullptr);
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(host.sleeps, 0);
}

}  // namespace
}  // namespace norvane::test
