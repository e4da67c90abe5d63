// The screen-lock state against python3-dbusmock's logind template on a private system bus and a
// dbusmock ScreenSaver on a private session bus; the mocks' own properties are the oracle.

#include "host_app/linux/lock_state_monitor.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstdlib>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/log_capture.h"
#include "private_bus.h"

namespace norvane::test {
namespace {

constexpr auto kLocked = HostLockState::lockedOrLoginWindow;
constexpr auto kUnlocked = HostLockState::unlockedActiveSession;

const std::string kLogind = "org.freedesktop.login1";
const std::string kMock = "org.freedesktop.DBus.Mock";
const std::string kScreenSaver = "org.freedesktop.ScreenSaver";
const std::string kScreenSaverPath = "/org/freedesktop/ScreenSaver";

std::string sessionPath(const std::string& id) {
  return "/org/freedesktop/login1/session/" + id;
}

class LogindMock {
 public:
  explicit LogindMock(const PrivateBus& bus) : bus_(bus) {
    pid_ = spawnProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind"});
    ready_ = eventually([&] {
      const std::string list = bus_.call(kLogind, "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager.ListSessions");
      return list.find("[") != std::string::npos && list.find("Error") == std::string::npos;
    });
  }
  ~LogindMock() { stopProcess(pid_); }
  bool ready() const { return ready_; }

  // A session with LockedHint false, and a method that sets LockedHint to any value without the
  // PropertiesChanged signal, so a test can tell a fresh read from a followed signal.
  void addSession(const std::string& id) const {
    bus_.call(kLogind, "/org/freedesktop/login1", kMock + ".AddSession",
              "'" + id + "' 'seat0' 1000 'user' true");
    bus_.call(kLogind, sessionPath(id), kMock + ".AddMethod",
              "'' 'SetLockedHintQuietly' 'v' '' "
              R"('"self.props[\"org.freedesktop.login1.Session\"][\"LockedHint\"] = args[0]"')");
  }
  // What the session's methods do: SetLockedHint(b) signals the change, Lock() and Unlock()
  // emit the requests of the same name.
  void session(const std::string& id, const std::string& method,
               const std::string& arguments = {}) const {
    bus_.call(kLogind, sessionPath(id), "org.freedesktop.login1.Session." + method, arguments);
  }
  void setLockedHintQuietly(const std::string& id, const std::string& variant) const {
    bus_.call(kLogind, sessionPath(id), "org.freedesktop.login1.Session.SetLockedHintQuietly",
              "\"" + variant + "\"");
  }

 private:
  const PrivateBus& bus_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class ScreenSaverMock {
 public:
  explicit ScreenSaverMock(const PrivateBus& bus, std::string path = kScreenSaverPath)
      : bus_(bus), path_(std::move(path)) {
    pid_ = spawnProcess(
        {"/usr/bin/python3", "-m", "dbusmock", "--session", kScreenSaver, path_, kScreenSaver});
    ready_ = eventually([&] {
      return bus_.call(kScreenSaver, path_, kMock + ".GetCalls").find("Error") == std::string::npos;
    });
  }
  ~ScreenSaverMock() { stopProcess(pid_); }
  bool ready() const { return ready_; }
  void activeChanged(bool active) const {
    bus_.call(kScreenSaver, path_, kMock + ".EmitSignal",
              std::string("'' 'ActiveChanged' 'b' \"[<") + (active ? "true" : "false") + ">]\"");
  }

 private:
  const PrivateBus& bus_;
  std::string path_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The core's main executor on a thread of the test.
class Main {
 public:
  Main() : thread_([this] { io_.run(); }) {}
  ~Main() {
    work_.reset();
    thread_.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }
  // Returns once everything posted to the executor before the call has run.
  void sync() {
    std::promise<void> done;
    asio::post(io_, [&] { done.set_value(); });
    done.get_future().wait();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

// A monitor, an observer of its published value subscribed before it starts, and the log.
class Monitored {
 public:
  Monitored(Main& main, LockStateMonitor::Options options)
      : main_(main),
        monitor_(LockStateMonitor::create(main.executor(), std::move(options))),
        changes_(monitor_->lockState().subscribe()) {
    monitor_->startMonitoring();
  }
  LockStateMonitor& operator*() { return *monitor_; }
  LockStateMonitor* operator->() { return monitor_.get(); }

  bool started() const { return !log_.starting("LockStateMonitor started").empty(); }
  std::size_t lines(const std::string& prefix) const { return log_.starting(prefix).size(); }
  // Waits until `count` lines start with `prefix`.
  bool waitForLines(const std::string& prefix, std::size_t count) const {
    return eventually([&] { return lines(prefix) >= count; });
  }
  // Every value observers were given so far (the first is the value at subscription).
  std::vector<HostLockState> published() {
    main_.sync();
    while (auto value = changes_.tryNext()) published_.push_back(*value);
    return published_;
  }

 private:
  LogCapture log_;
  Main& main_;
  std::shared_ptr<LockStateMonitor> monitor_;
  Observable<HostLockState>::Subscription changes_;
  std::vector<HostLockState> published_;
};

LockStateMonitor::Options logindOnly(const std::string& session = "c1") {
  return {.sessionID = session, .followScreenSaver = false};
}

// A logind mock with session c1 on a private system bus.
class LockStateMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(system_.ready()) << "dbus-daemon did not start";
    ASSERT_TRUE(logind_.ready()) << "dbusmock's logind did not start";
    logind_.addSession("c1");
  }

  PrivateBus system_{PrivateBus::Kind::system};
  LogindMock logind_{system_};
  Main main_;
};

TEST_F(LockStateMonitorTest, StartsWithTheSessionsLockedHint) {
  struct Case {
    const char* name;
    const char* lockedHint;
    HostLockState expected;
    const char* logged;
  };
  for (const Case& c : {Case{"locked", "true", kLocked, "initial state: Locked"},
                        Case{"unlocked", "false", kUnlocked, "initial state: Unlocked"}}) {
    SCOPED_TRACE(c.name);
    logind_.session("c1", "SetLockedHint", c.lockedHint);
    Monitored monitor(main_, logindOnly());
    ASSERT_TRUE(eventually([&] { return monitor.started(); }));
    EXPECT_EQ(monitor->cachedState(), c.expected);
    EXPECT_EQ(monitor.lines(std::string("LockStateMonitor started — ") + c.logged), 1u);
    EXPECT_EQ(monitor.published().back(), c.expected);
    EXPECT_EQ(monitor->lockState().get(), c.expected);
  }
}

TEST_F(LockStateMonitorTest, FollowsLockedHintAndPublishesOnlyChanges) {
  Monitored monitor(main_, logindOnly());
  ASSERT_TRUE(eventually([&] { return monitor.started(); }));

  const std::string changed = "LockedHint of /org/freedesktop/login1/session/c1 changed";
  logind_.session("c1", "SetLockedHint", "true");
  ASSERT_TRUE(monitor.waitForLines(changed, 1));
  EXPECT_EQ(monitor->cachedState(), kLocked);
  logind_.session("c1", "SetLockedHint", "true");
  logind_.session("c1", "SetLockedHint", "false");
  ASSERT_TRUE(monitor.waitForLines(changed, 3));
  EXPECT_EQ(monitor->cachedState(), kUnlocked);
  EXPECT_EQ(monitor.published(), (std::vector{kUnlocked, kLocked, kUnlocked}));
}

// logind's Lock and Unlock ask the screen locker to act; only LockedHint, read afresh, counts.
TEST_F(LockStateMonitorTest, LockAndUnlockRequestsOnlyTriggerAFreshRead) {
  struct Case {
    const char* name;
    const char* quietLockedHint;
    const char* signal;
    HostLockState expected;
  };
  const Case cases[] = {
      {"lock request while LockedHint is false", "<false>", "Lock", kUnlocked},
      {"lock request after LockedHint became true", "<true>", "Lock", kLocked},
      {"unlock request while LockedHint is still true", "<true>", "Unlock", kLocked},
      {"LockedHint that is not a boolean", "<'yes'>", "Lock", kUnlocked},
      {"unlock request after LockedHint became false", "<false>", "Unlock", kUnlocked},
  };
  Monitored monitor(main_, logindOnly());
  ASSERT_TRUE(eventually([&] { return monitor.started(); }));
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logind_.setLockedHintQuietly("c1", c.quietLockedHint);
    logind_.session("c1", c.signal);
    ASSERT_TRUE(monitor.waitForLines("logind sent", ++requests));
    EXPECT_EQ(monitor->cachedState(), c.expected);
  }
  EXPECT_EQ(monitor.published(), (std::vector{kUnlocked, kLocked, kUnlocked}));
}

// The session comes from the options, else $XDG_SESSION_ID, else logind's "auto" session; the
// session followed is c2 (locked), while c1 stays unlocked.
TEST_F(LockStateMonitorTest, FollowsTheChosenSession) {
  logind_.addSession("c2");
  logind_.session("c2", "SetLockedHint", "true");
  // logind's alias of the caller's own session, which signals never carry.
  system_.call(kLogind, "/org/freedesktop/login1", kMock + ".AddObject",
               "'" + sessionPath("auto") + "' 'org.freedesktop.login1.Session' " +
                   "\"{'Id': <'c2'>}\" '@a(ssss) []'");
  const char* saved = std::getenv("XDG_SESSION_ID");
  const std::optional<std::string> savedSession =
      saved ? std::optional(std::string(saved)) : std::nullopt;
  struct Case {
    const char* name;
    std::optional<std::string> option;
    const char* environment;
  };
  const Case cases[] = {
      {"option over the environment", "c2", "c1"},
      {"environment", std::nullopt, "c2"},
      {"logind's auto session", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.environment)
      setenv("XDG_SESSION_ID", c.environment, 1);
    else
      unsetenv("XDG_SESSION_ID");
    logind_.session("c2", "SetLockedHint", "true");
    Monitored monitor(main_, {.sessionID = c.option, .followScreenSaver = false});
    ASSERT_TRUE(eventually([&] { return monitor.started(); }));
    EXPECT_EQ(monitor->cachedState(), kLocked);
    // Signals carry the real path: the monitor follows c2's own changes.
    logind_.session("c2", "SetLockedHint", "false");
    EXPECT_TRUE(eventually([&] { return monitor->cachedState() == kUnlocked; }));
  }
  if (savedSession)
    setenv("XDG_SESSION_ID", savedSession->c_str(), 1);
  else
    unsetenv("XDG_SESSION_ID");
}

// The unique name of this process's own connection to `bus` (the monitor's: the mocks and the
// command-line tools are other processes).
std::string connectionOfThisProcess(const PrivateBus& bus) {
  const std::string names =
      bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
  const std::regex unique(":[0-9]+\\.[0-9]+");
  const std::string pid = "(uint32 " + std::to_string(getpid()) + ",)";
  for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
    const std::string reply =
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.GetConnectionUnixProcessID", "'" + it->str() + "'");
    if (reply.find(pid) != std::string::npos) return it->str();
  }
  return {};
}

// A signal that only claims to come from logind or the screen saver changes nothing: neither
// broadcast (the bus filters it by sender) nor addressed to the monitor (no match rule applies).
TEST_F(LockStateMonitorTest, IgnoresSignalsFromOtherConnections) {
  PrivateBus sessionBus(PrivateBus::Kind::session);
  ASSERT_TRUE(sessionBus.ready()) << "session dbus-daemon did not start";
  ScreenSaverMock screenSaver(sessionBus);
  ASSERT_TRUE(screenSaver.ready()) << "dbusmock's ScreenSaver did not start";
  Monitored monitor(main_, {.sessionID = "c1"});
  ASSERT_TRUE(eventually([&] { return monitor.started(); }));
  const std::string onSystem = connectionOfThisProcess(system_);
  const std::string onSession = connectionOfThisProcess(sessionBus);
  ASSERT_FALSE(onSystem.empty());
  ASSERT_FALSE(onSession.empty());

  struct Case {
    const char* name;
    std::string systemDestination;
    std::string sessionDestination;
  };
  const Case cases[] = {
      {"broadcast", "", ""},
      {"addressed to the monitor", " --dest " + onSystem, " --dest " + onSession},
  };
  std::size_t changes = 0;
  std::size_t lockNotifications = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlocked; the forgery says locked, then logind's own signal says unlocked.
    logind_.session("c1", "SetLockedHint", "false");
    ASSERT_TRUE(monitor.waitForLines("LockedHint of", ++changes));
    runQuietly("gdbus emit --system" + c.systemDestination + " --object-path " + sessionPath("c1") +
               " --signal org.freedesktop.DBus.Properties.PropertiesChanged"
               " \"'org.freedesktop.login1.Session'\" \"{'LockedHint': <true>}\" '@as []'");
    logind_.session("c1", "SetLockedHint", "false");
    ASSERT_TRUE(monitor.waitForLines("LockedHint of", ++changes));
    EXPECT_EQ(monitor.lines("LockedHint of"), changes);

    // Locked; a forged unlock notification, then the screen saver's own lock notification.
    logind_.session("c1", "SetLockedHint", "true");
    ASSERT_TRUE(monitor.waitForLines("LockedHint of", ++changes));
    runQuietly("gdbus emit --session" + c.sessionDestination + " --object-path " +
               kScreenSaverPath + " --signal org.freedesktop.ScreenSaver.ActiveChanged false");
    screenSaver.activeChanged(true);
    ASSERT_TRUE(monitor.waitForLines("Screen locked notification", ++lockNotifications));
    EXPECT_EQ(monitor.lines("Screen unlocked notification"), 0u);
    EXPECT_EQ(monitor->cachedState(), kLocked);
  }
  EXPECT_EQ(monitor.published(), (std::vector{kUnlocked, kLocked, kUnlocked, kLocked}));
}

// The screen saver's lock notification counts only when LockedHint confirms it; its unlock
// notification counts without asking. Desktops publish the screen saver at either path.
TEST_F(LockStateMonitorTest, ScreenSaverLockIsConfirmedAgainstLockedHint) {
  PrivateBus sessionBus(PrivateBus::Kind::session);
  ASSERT_TRUE(sessionBus.ready()) << "session dbus-daemon did not start";
  Monitored monitor(main_, {.sessionID = "c1"});
  ASSERT_TRUE(eventually([&] { return monitor.started(); }));

  struct Case {
    const char* name;
    const char* quietLockedHint;
    bool active;
    HostLockState expected;
    const char* logged;
  };
  const Case cases[] = {
      {"lock not confirmed", "<false>", true, kUnlocked,
       "Screen locked notification — confirmed=false"},
      {"lock confirmed", "<true>", true, kLocked, "Screen locked notification — confirmed=true"},
      {"unlock while LockedHint still says locked", "<true>", false, kUnlocked,
       "Screen unlocked notification"},
  };
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    SCOPED_TRACE(path);
    // Started after the monitor (and after the previous one left): followed once on the bus.
    ScreenSaverMock screenSaver(sessionBus, path);
    ASSERT_TRUE(screenSaver.ready()) << "dbusmock's ScreenSaver did not start";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      logind_.setLockedHintQuietly("c1", c.quietLockedHint);
      const std::size_t before = monitor.lines(c.logged);
      screenSaver.activeChanged(c.active);
      ASSERT_TRUE(monitor.waitForLines(c.logged, before + 1));
      EXPECT_EQ(monitor->cachedState(), c.expected);
    }
  }
  EXPECT_EQ(monitor.published(), (std::vector{kUnlocked, kLocked, kUnlocked, kLocked, kUnlocked}));
}

TEST(LockStateMonitorWithoutLogind, UnlockedUntilLogindAppears) {
  PrivateBus system(PrivateBus::Kind::system);
  ASSERT_TRUE(system.ready()) << "dbus-daemon did not start";
  Main main;
  Monitored monitor(main, logindOnly());
  ASSERT_TRUE(eventually([&] { return monitor.started(); }));
  EXPECT_EQ(monitor->cachedState(), kUnlocked);
  EXPECT_EQ(monitor.lines("logind is not on the system bus"), 1u);

  LogindMock logind(system);
  ASSERT_TRUE(logind.ready()) << "dbusmock's logind did not start";
  logind.addSession("c1");
  logind.session("c1", "SetLockedHint", "true");
  EXPECT_TRUE(eventually([&] { return monitor->cachedState() == kLocked; }));
  monitor->stop();
  monitor->stop();
  EXPECT_EQ(monitor.published(), (std::vector{kUnlocked, kLocked}));
}

TEST(LockStateMonitorWithoutLogind, WithoutASystemBusTheScreenCountsAsUnlocked) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/norvane-no-bus", 1);
  Main main;
  {
    Monitored monitor(main, {.sessionID = "c1"});
    ASSERT_TRUE(eventually([&] { return monitor.started(); }));
    EXPECT_EQ(monitor.lines("System bus unavailable"), 1u);
    EXPECT_EQ(monitor->cachedState(), kUnlocked);
    monitor->stop();
    EXPECT_EQ(monitor.published(), std::vector{kUnlocked});
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace norvane::test
