// The mode and performance controllers, the thermal and Low Power Mode monitors, the sysfs
// thermal reading and the connection debugger.

#include <gtest/gtest.h>

#include <fstream>

#include "coordinator_fakes.h"
#include "host_app/linux/performance_monitors.h"
#include "host_app/linux/sysfs_thermal_state_source.h"
#include "host_app/session/host_session_recovery.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// Subscribing hands over the current mode first, so one setMode yields two values here: viewOnly
// from the subscription itself, then fullControl from the change.
TEST(HostSessionModeController, CopyFollowsEveryChange) {
  HostSessionModeController controller(SessionControlMode::viewOnly);
  EXPECT_EQ(controller.currentMode(), SessionControlMode::viewOnly);
  auto updates = controller.modeUpdates();
  controller.setMode(SessionControlMode::fullControl);
  EXPECT_EQ(controller.currentMode(), SessionControlMode::fullControl);
  EXPECT_EQ(updates.tryNext(), SessionControlMode::viewOnly);
  EXPECT_EQ(updates.tryNext(), SessionControlMode::fullControl);
}

// Low power at construction already shapes the first profile: balanced as preferred preset with
// lowPower as the reason, before any recompute is asked for.
TEST(HostPerformanceStateController, ProfileFollowsPresetPowerAndHeat) {
  HostPerformanceStateController controller(AppThermalState::nominal, true);
  EXPECT_EQ(controller.profile().preferredPreset, StreamQualityPreset::balanced);
  EXPECT_EQ(controller.profile().throttleReason, SessionPerformanceThrottleReason::lowPower);

  auto updates = controller.profileUpdates();
  // Takes the profile delivered on subscribing out of the queue, so that the next value can only
  // come from the recompute.
  updates.tryNext();
  controller.recomputeProfile();  // unchanged, still announced
  EXPECT_TRUE(updates.tryNext());

  // The inputs are changed first and the profile recomputed once afterwards, so the expectations
  // below see the combined result of all of them.
  controller.setLowPowerModeEnabled(false);
  controller.activePreset = StreamQualityPreset::quality;
  controller.recomputeProfile();
  EXPECT_EQ(controller.profile().effectivePreset, StreamQualityPreset::quality);
  // The active preset stays at quality, yet serious heat brings the effective one down to
  // performance: heat outranks the preset in use.
  controller.setThermalState(AppThermalState::serious);
  controller.recomputeProfile();
  EXPECT_EQ(controller.profile().effectivePreset, StreamQualityPreset::performance);
  // With no active preset and no throttling the effective preset is balanced, not the quality that
  // was active before.
  controller.activePreset.reset();
  controller.setThermalState(AppThermalState::nominal);
  controller.recomputeProfile();
  EXPECT_EQ(controller.profile().effectivePreset, StreamQualityPreset::balanced);
}

// Changing `level` alone announces nothing; a test calls `handler` itself afterwards. The handler
// is a public field so that a test can copy it and see whether the service has cleared it.
class ScriptedThermalSource : public ThermalStateSource {
 public:
  int currentThermalState() override { return level; }
  void setChangeHandler(std::function<void()> h) override { handler = std::move(h); }
  int level = 0;
  std::function<void()> handler;
};

// Works as the thermal source above: set `enabled` first, then call `handler`, which carries no
// value and only tells the service to read again.
class ScriptedLowPowerSource : public LowPowerModeSource {
 public:
  bool isLowPowerModeEnabled() override { return enabled; }
  void setChangeHandler(std::function<void()> h) override { handler = std::move(h); }
  bool enabled = false;
  std::function<void()> handler;
};

TEST(ThermalMonitorService, MapsPlatformLevelsAndRereadsOnEveryAnnouncement) {
  // Levels 0 to 3 have a state each. Numbers outside that range, such as 4 and -1, become fair,
  // neither nominal nor critical.
  const std::pair<int, AppThermalState> mapping[] = {
      {0, AppThermalState::nominal},  {1, AppThermalState::fair}, {2, AppThermalState::serious},
      {3, AppThermalState::critical}, {4, AppThermalState::fair}, {-1, AppThermalState::fair}};
  for (const auto& [platform, expected] : mapping)
    EXPECT_EQ(appThermalState(platform), expected) << platform;

  asio::io_context io;
  auto source = std::make_shared<ScriptedThermalSource>();
  // Set before the service is created, because creation takes the first reading.
  source->level = 2;
  auto monitor = ThermalMonitorService::create(source, io.get_executor());
  EXPECT_EQ(monitor->thermalState(), AppThermalState::serious);  // read at creation
  auto updates = monitor->thermalStateUpdates();
  EXPECT_EQ(updates.tryNext(), AppThermalState::serious);

  // The level is still 2. Each call only queues an update on `io`, so after the poll two updates
  // have run and serious has been published twice.
  source->handler();
  source->handler();
  EXPECT_FALSE(updates.tryNext());  // the update runs in a task of its own, not inside the handler
  io.poll();
  EXPECT_EQ(updates.tryNext(), AppThermalState::serious);  // unchanged values are published again
  EXPECT_EQ(updates.tryNext(), AppThermalState::serious);

  // The copy outlives the registration, which the service clears when it goes. It plays an
  // announcement that was already under way at that moment.
  auto handler = source->handler;
  monitor.reset();
  EXPECT_FALSE(source->handler);  // the registration is removed with the service
  handler();                      // a late announcement finds nothing and does nothing
  // An io_context that has run out of work stays stopped, and poll would then return without
  // running anything. The restart lets whatever the late handler queued run.
  io.restart();
  io.poll();
}

// The value is read at creation (true) and again after an announcement (false). The flag must be
// flipped before the handler is called, and the poll is needed to run the queued update.
TEST(LowPowerModeService, FollowsTheSource) {
  asio::io_context io;
  auto source = std::make_shared<ScriptedLowPowerSource>();
  source->enabled = true;
  auto service = LowPowerModeService::create(source, io.get_executor());
  EXPECT_TRUE(service->systemLowPowerModeEnabled());
  source->enabled = false;
  source->handler();
  io.poll();
  EXPECT_FALSE(service->systemLowPowerModeEnabled());
}

// Builds a directory in the shape the source reads: `thermal_zoneN` with a `temp` file and
// numbered pairs of `trip_point_I_type` and `trip_point_I_temp`. The directory name depends only
// on the process id, so one instance at a time may live; a second would delete the first one's
// files.
class ThermalZones {
 public:
  ThermalZones()
      : root_(std::filesystem::temp_directory_path() /
              ("norvane-thermal-" + std::to_string(::getpid()))) {
    // Clears what an earlier process with the same id may have left, since a stray zone would
    // count towards the worst level.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~ThermalZones() { std::filesystem::remove_all(root_); }
  // `trips`: (type, millidegrees) pairs.
  void zone(int n, const std::string& temperature,
            std::vector<std::pair<std::string, std::string>> trips) {
    // Calling this again for the same zone rewrites its files in place. Trip files beyond the new
    // list stay, so a shorter list does not remove the old trips.
    const auto dir = root_ / ("thermal_zone" + std::to_string(n));
    std::filesystem::create_directories(dir);
    write(dir / "temp", temperature);
    for (std::size_t i = 0; i < trips.size(); ++i) {
      write(dir / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first);
      write(dir / ("trip_point_" + std::to_string(i) + "_temp"), trips[i].second);
    }
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  static void write(const std::filesystem::path& p, const std::string& text) {
    // Opening truncates the file and the text follows, so a reader on another thread can find it
    // empty in between. The newline is always added, so empty text leaves a file holding only a
    // newline.
    std::ofstream(p) << text << "\n";
  }
  std::filesystem::path root_;
};

TEST(SysfsThermalStateSource, WorstZoneAgainstItsOwnTripPoints) {
  // Reaching a trip is enough: 60000 against the active trip at 60000 gives 1. 90000 lies past
  // passive (85000) but below hot (95000) and gives 2. Hot and critical both give 3, the highest
  // level.
  const std::vector<std::pair<std::string, std::string>> laptop = {
      {"active", "60000"}, {"passive", "85000"}, {"hot", "95000"}, {"critical", "105000"}};
  const struct {
    const char* name;
    std::string temperature;
    int level;
  } cases[] = {
      {"cool", "45000", 0}, {"fans", "60000", 1},      {"throttled", "90000", 2},
      {"hot", "96000", 3},  {"critical", "110000", 3}, {"unreadable", "n/a", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    ThermalZones zones;
    zones.zone(0, c.temperature, laptop);
    EXPECT_EQ(SysfsThermalStateSource::thermalLevel(zones.root()), c.level) << c.name;
  }
  ThermalZones zones;
  EXPECT_EQ(SysfsThermalStateSource::thermalLevel(zones.root()), 0);  // no zones at all
  // Zone 0 at 50000 is below all its trips and gives 0. Zone 1 at 70000 is past its active trip at
  // 65000 and gives 1, which wins. Were its passive trip of 0 taken as a threshold, the result
  // would be 2.
  zones.zone(0, "50000", laptop);
  zones.zone(1, "70000", {{"passive", "0"}, {"active", "65000"}});  // a disabled trip reads 0
  EXPECT_EQ(SysfsThermalStateSource::thermalLevel(zones.root()), 1);
  EXPECT_EQ(SysfsThermalStateSource::thermalLevel(zones.root() / "missing"), 0);
}

TEST(SysfsThermalStateSource, AnnouncesAChangeOfLevel) {
  ThermalZones zones;
  zones.zone(0, "40000", {{"passive", "80000"}});
  SysfsThermalStateSource source(zones.root(), 10ms);
  EXPECT_EQ(source.currentThermalState(), 0);
  std::mutex mutex;
  std::condition_variable changed;
  int announcements = 0;
  // The handler runs on the poller's side, so the counter it shares with the test is changed only
  // under the mutex.
  source.setChangeHandler([&] {
    std::lock_guard lock(mutex);
    ++announcements;
    changed.notify_all();
  });
  // 81000 is past the passive trip at 80000, so the level goes from 0 to 2.
  zones.zone(0, "81000", {{"passive", "80000"}});
  // The poller may read the files while they are being rewritten and announce what it read then;
  // it announces again once it reads them whole.
  std::unique_lock lock(mutex);
  // Waits for the level and not for a number of announcements, because a reading taken halfway
  // through the rewrite may add one. The 30 seconds only limit how long a failing run takes.
  EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return source.currentThermalState() == 2; }))
      << "level " << source.currentThermalState();
  EXPECT_GT(announcements, 0);
}

TEST(ConnectionDebugger, SuppressesRepeatsButNeverMarks) {
  auto log = std::make_shared<InMemoryEventLogStore>(500);
  double now = 1000;
  ConnectionDebugger debugger("host", log, 3, [&] { return Date{now}; });
  debugger.record("phase", "streaming");
  debugger.record("phase", "streaming");
  // The same value under another signal is no repeat; only the signal's own last value counts.
  debugger.record("peer", "streaming");
  debugger.mark("start");
  debugger.mark("start");
  // Adds nothing: the marks already left "start" as the latest lifecycle value, so this is a
  // repeat.
  debugger.record("lifecycle", "start");
  const auto entries = debugger.recentEntries();
  ASSERT_EQ(entries.size(), 3u);  // four recorded, limit three
  EXPECT_EQ(entries[0].signal, "peer");
  EXPECT_EQ(entries[1].value, "start");
  EXPECT_EQ(entries[2].value, "start");
  // The log returns the newest item first, so index 3 is the oldest. It still holds the phase
  // entry that the timeline, limited to three, has dropped.
  const auto items = log->recentItems(10);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3].message, "[host] phase \u2192 streaming");
  EXPECT_EQ(items[3].category, "ConnDebug");
  EXPECT_EQ(items[3].severity, EventSeverity::debug);
}

TEST(ConnectionDebugger, LossReportMergesSnapshotAtMostEveryTwoSeconds) {
  auto log = std::make_shared<InMemoryEventLogStore>(500);
  double now = 1000;
  ConnectionDebugger debugger("host", log, 200, [&] { return Date{now}; });
  debugger.snapshotProvider = [] {
    return ConnectionDebugger::Metadata{{"phase", "streaming"}, {"shared", "snapshot"}};
  };
  // Nothing has been recorded yet, so the timeline reads "(empty)" and there is no connected time
  // to count an uptime from.
  debugger.connectionLost("empty");
  auto report = log->recentItems(1)[0];
  EXPECT_EQ(report.message, "CONNECTION LOST (host): empty");
  EXPECT_EQ(report.metadata.at("timeline"), "(empty)");
  EXPECT_FALSE(report.metadata.count("uptimeSeconds"));

  debugger.record("connection", "connected", {{"b", "2"}, {"a", "1"}});
  now += 1.0;
  // Only one second after the first report, so it is swallowed and the newest log item is still
  // the connection entry.
  debugger.connectionLost("too soon");
  EXPECT_EQ(log->recentItems(1)[0].message, "[host] connection \u2192 connected");
  now += 1.46;
  // Now 2.46 seconds after the last report, so it goes out, with the uptime since "connected"
  // rounded to 2.5. The caller's metadata replaces the snapshot's "shared", but the debugger's own
  // timeline replaces the caller's.
  debugger.connectionLost("again", {{"shared", "caller"}, {"timeline", "ignored"}});
  report = log->recentItems(1)[0];
  EXPECT_EQ(report.message, "CONNECTION LOST (host): again");
  EXPECT_EQ(report.metadata.at("shared"), "caller");
  EXPECT_EQ(report.metadata.at("phase"), "streaming");
  EXPECT_EQ(report.metadata.at("uptimeSeconds"), "2.5");
  EXPECT_NE(report.metadata.at("timeline").find(" connection \u2192 connected [a=1 b=2]"),
            std::string::npos);
}

// The recovery record starts idle with nothing to restore; its states travel by their names.
TEST(HostSessionRecovery, StartsIdleAndItsStatesReadBackOnlyFromTheirExactNames) {
  HostSessionRecovery recovery(HostIdentity{}, std::make_shared<FakeCaptureEngine>(),
                               std::make_shared<FakeLayoutProvider>(), nullptr, nullptr, nullptr);
  EXPECT_EQ(recovery.recoveryState.get(), HostSessionRecovery::RecoveryState::idle);
  EXPECT_EQ(recovery.recoveryCount.get(), 0);
  EXPECT_FALSE(recovery.lastRecoveryError.get());
  EXPECT_FALSE(recovery.lastKnownDisplayID);
  using State = HostSessionRecovery::RecoveryState;
  // Spelling out std::pair in the first element fixes the element type of the list; the other
  // braces convert to it.
  for (const auto& [state, name] : {std::pair{State::idle, "idle"},
                                    {State::recovering, "recovering"},
                                    {State::recovered, "recovered"},
                                    {State::failed, "failed"}}) {
    EXPECT_EQ(rawValue(state), name);
    EXPECT_EQ(enumFromRawValue<State>(name), state);
  }
  // Case, emptiness and a trailing space each make a name unknown, which gives no value instead of
  // a default state.
  for (const char* other : {"Idle", "", "recovering "})
    EXPECT_FALSE(enumFromRawValue<State>(other)) << other;
}

}  // namespace
}  // namespace norvane::test
