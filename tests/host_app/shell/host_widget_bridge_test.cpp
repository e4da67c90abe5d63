// The widget bridge: which snapshot it writes for which host state and when, and how actions
// from the widget folder reach the host, in virtual time (and real inotify where the folder
// watch is what is tested).

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "async/executors.h"
#include "async/timer_source.h"
#include "host_app/shell/host_widget_bridge.h"
#include "host_widget_shared/host_widget_constants.h"
#include "shared_utilities/private_files.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The process id keeps test processes running side by side apart, and the counter keeps fixtures
// within one process apart: the first call in process 4242 gives a name ending in 4242-1, the next
// one in 4242-2.
fs::path uniqueFolder() {
  static int counter = 0;
  return fs::temp_directory_path() /
         ("norvane-widget-bridge-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// A bridge over plain fields, on a manual executor whose timers move only in advance().
class Bridge : public ::testing::Test {
 protected:
  // Clears what an earlier process with the same id may have left, then wires the bridge to the
  // fixture's fields. The lambdas read those fields at call time, so a test steers the bridge by
  // assigning to them. The bridge is created but not started: tests that need the poll or the
  // folder watch call start() themselves.
  Bridge() {
    fs::remove_all(root_);
    HostWidgetBridgeSources sources;
    sources.phase = [this] { return phase_; };
    sources.connectedClientName = [this] { return client_; };
    sources.hasPermissionBlockers = [this] { return blockers_; };
    sources.pendingPairingRequest = [this] { return request_; };
    sources.localIPv4Address = [this] { return address_; };
    sources.perform = [this](HostWidgetAction action) -> asio::awaitable<void> {
      // The action is recorded before the wait and the throw, so performed_ tells that an action
      // has begun, not that it has ended or succeeded.
      performed_.push_back(action);
      if (actionTakes_ > 0s) co_await timers_->sleep(actionTakes_);
      if (actionThrows_) throw std::runtime_error("refused");
    };
    sources.widgetInstalledFlag = [this] {
      ++installedChecks_;
      return installed_;
    };
    sources.onWidgetInstalled = [this] { ++installedCallbacks_; };
    bridge_ = HostWidgetBridge::create(std::move(sources), store_, main_.executor(), timers_,
                                       [this] { return virtualNow(); });
  }
  // Queued handlers may still refer to the fixture through the source lambdas, so after the bridge
  // is stopped and released they are run here, while the fields are alive. The folder goes last,
  // so nothing run by that poll can leave files behind.
  ~Bridge() override {
    bridge_->stop();
    bridge_.reset();
    main_.poll();
    fs::remove_all(root_);
  }

  // Turns the virtual clock's time since its epoch into a Date in seconds, so expected timestamps
  // are plain sums of the advances: after advance(2s) from the start this gives 2.0.
  Date virtualNow() const {
    return Date{std::chrono::duration<double>(timers_->now().time_since_epoch()).count()};
  }
  fs::path folder() const { return root_ / HostWidgetConstants::folderName; }
  fs::path snapshotFile() const { return folder() / HostWidgetConstants::snapshotFileName; }
  fs::path pendingFile() const { return folder() / HostWidgetConstants::pendingActionFileName; }
  // A missing file gives nullopt and an empty one an empty string, so a test can tell the two
  // apart.
  std::optional<std::string> read(const fs::path& path) const {
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Goes round the store's typed setter, so a test can leave text that names no action.
  // writeAtomically returns an error value, hence ASSERT_FALSE; a failed assertion leaves this
  // helper but does not stop the calling test.
  void writeRaw(const fs::path& path, std::string_view bytes) {
    ASSERT_FALSE(private_files::writeAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  // Takes the snapshot written since the last call, if any.
  std::optional<HostWidgetSnapshot> takeSnapshot() {
    // Removing the file after loading it is what makes a second call return nothing until the
    // bridge writes again. Removing a file that does not exist is no error, so calling this
    // without a snapshot is fine.
    auto snapshot = store_->loadSnapshot();
    fs::remove(snapshotFile());
    return snapshot;
  }

  // The order of the fields matters: store_ is initialised from folder(), which needs root_, and
  // timers_ needs the context of main_.
  fs::path root_ = uniqueFolder();
  MainExecutor main_{MainExecutor::Mode::manual};
  std::shared_ptr<VirtualTimerSource> timers_ =
      std::make_shared<VirtualTimerSource>(main_.context());
  std::shared_ptr<HostWidgetStore> store_ = std::make_shared<HostWidgetStore>(folder());

  SessionPhase phase_ = SessionPhase::idle;
  std::optional<std::string> client_;
  bool blockers_ = false;
  std::optional<HostWidgetPendingPairingRequest> request_;
  std::optional<std::string> address_;
  std::vector<HostWidgetAction> performed_;
  SteadyDuration actionTakes_ = 0s;
  bool actionThrows_ = false;
  bool installed_ = true;
  int installedChecks_ = 0;
  int installedCallbacks_ = 0;
  std::shared_ptr<HostWidgetBridge> bridge_;
};

TEST_F(Bridge, BurstOfChangesGivesOneWriteAfterTheQuietPeriod) {
  std::vector<double> writes;
  // Moves time in 10 ms slices and looks for a file after each one, so two writes within a step
  // would be counted as two instead of the later one hiding the earlier.
  auto step = [&](SteadyDuration d) {
    for (auto t = 0ms; t < d; t += 10ms) {
      timers_->advance(10ms);
      if (auto snapshot = takeSnapshot()) writes.push_back(snapshot->updatedAt.secondsSince2001);
    }
  };
  bridge_->schedulePublish();
  step(50ms);
  bridge_->schedulePublish();
  step(50ms);
  bridge_->schedulePublish();  // at 0.1 s
  step(1s);
  ASSERT_EQ(writes.size(), 1u);
  // The last call came at 0.1 s and the write follows 0.15 s later. A quiet period counted from
  // the first call would have written at 0.15 s instead, so this value also shows that each call
  // restarts the wait.
  EXPECT_DOUBLE_EQ(writes[0], 0.25);
}

TEST_F(Bridge, SnapshotFollowsPhaseBlockersClientAndAddress) {
  struct Case {
    const char* name;
    SessionPhase phase;
    bool blockers;
    std::optional<std::string> client;
    std::optional<std::string> address;
    HostWidgetPhase expectedPhase;
    const char* title;
    // Follows the session phase, not the widget phase: with blockers set both cases show setup,
    // yet advertising still carries the address and idle does not.
    std::optional<std::string> primaryAddress;
  };
  const std::string lan = "10.0.0.5";
  const Case cases[] = {
      {"blockers while idle",
       SessionPhase::idle,
       true,
       {},
       lan,
       HostWidgetPhase::setup,
       "setup required",
       std::nullopt},
      {"blockers while advertising",
       SessionPhase::advertising,
       true,
       {},
       lan,
       HostWidgetPhase::setup,
       "setup required",
       "10.0.0.5:9471"},
      {"idle", SessionPhase::idle, false, {}, lan, HostWidgetPhase::idle, "stopped", std::nullopt},
      {"advertising",
       SessionPhase::advertising,
       false,
       {},
       lan,
       HostWidgetPhase::ready,
       "ready",
       "10.0.0.5:9471"},
      {"awaiting without address",
       SessionPhase::awaitingClient,
       false,
       {},
       {},
       HostWidgetPhase::ready,
       "ready",
       std::nullopt},
      {"signaling",
       SessionPhase::signalingConnected,
       false,
       {},
       lan,
       HostWidgetPhase::connecting,
       "connecting",
       "10.0.0.5:9471"},
      {"trust pending",
       SessionPhase::trustPending,
       false,
       {},
       lan,
       HostWidgetPhase::connecting,
       "connecting",
       "10.0.0.5:9471"},
      {"negotiating",
       SessionPhase::negotiating,
       false,
       {},
       lan,
       HostWidgetPhase::connecting,
       "connecting",
       "10.0.0.5:9471"},
      {"pipeline",
       SessionPhase::pipelineStarting,
       false,
       {},
       lan,
       HostWidgetPhase::connecting,
       "connecting",
       "10.0.0.5:9471"},
      {"streaming to a named client", SessionPhase::streaming, false, "Ann", lan,
       HostWidgetPhase::live, "connected to Ann", "10.0.0.5:9471"},
      {"streaming without a name",
       SessionPhase::streaming,
       false,
       {},
       lan,
       HostWidgetPhase::live,
       "streaming",
       "10.0.0.5:9471"},
      {"error",
       SessionPhase::error,
       false,
       {},
       lan,
       HostWidgetPhase::error,
       "error",
       "10.0.0.5:9471"},
      {"client name in any phase", SessionPhase::idle, false, "Ann", lan, HostWidgetPhase::idle,
       "stopped", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phase_ = c.phase;
    blockers_ = c.blockers;
    client_ = c.client;
    address_ = c.address;
    // Gives each case its own updatedAt, 1 s, 2 s and so on, so a snapshot with a stale time
    // cannot match. publishSnapshot() then writes without waiting for the quiet period.
    timers_->advance(1s);
    bridge_->publishSnapshot();
    HostWidgetSnapshot expected{
        .phase = c.expectedPhase,
        .statusTitle = c.title,
        .hostName = "norvane host",
        .primaryAddress = c.primaryAddress,
        .addressLabel = c.primaryAddress ? std::optional<std::string>("lan") : std::nullopt,
        .connectedClient = c.client,
        .updatedAt = virtualNow(),
    };
    EXPECT_EQ(takeSnapshot(), expected);
  }
}

TEST_F(Bridge, PendingRequestNeedsPromptAndDeadline) {
  // A type local to this test is accepted, so pairingRequest() depends on the members of the
  // prompt and not on one particular prompt type.
  struct Prompt {
    std::string displayName;
    std::string fingerprint;
  };
  const Prompt prompt{"Ann's tablet", std::string(64, 'a')};
  EXPECT_FALSE(HostWidgetBridge::pairingRequest(std::optional(prompt), std::nullopt));
  EXPECT_FALSE(HostWidgetBridge::pairingRequest(std::optional<Prompt>(), std::optional(Date{9})));
  const auto both = HostWidgetBridge::pairingRequest(std::optional(prompt), std::optional(Date{9}));
  EXPECT_EQ(both, (HostWidgetPendingPairingRequest{"Ann's tablet", std::string(64, 'a'), Date{9}}));

  request_ = both;
  bridge_->publishSnapshot();
  auto snapshot = takeSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->pendingPairingRequest, both);
}

// A name is the client's own text; the file carries it as one line of at most 48 characters and
// 256 bytes, in the connected client, the title and the pending request alike: a widget showing
// it is shown no line break, no reordered text, and a file small enough to read (a name of 60 000
// characters, written twice, would make it too large for any reader of the store).
TEST_F(Bridge, ClientNamesAreWrittenAsOneBoundedLine) {
  // An e followed by a combining accent, two code points. The expected text holds the same pair,
  // so the name must not be composed into a single code point on the way.
  const std::string acute = "e\u0301";
  std::string marked = "Ana e";
  // U+0301 takes two bytes in UTF-8, so the e with its 200 marks is one character of 401 bytes.
  // That alone passes the 256-byte limit although the name has just five characters, so the whole
  // character is dropped, with the space before it, and the ellipsis follows Ana.
  for (int i = 0; i < 200; ++i) marked += "\u0301";
  const struct {
    const char* label;
    std::string name;
    std::string written;
  } cases[] = {
      {"an ordinary name keeps its own marks", "Zo\u00eb's Mac \u00b7 J\u00fcrgen" + acute,
       "Zo\u00eb's Mac \u00b7 J\u00fcrgen" + acute},
      {"line breaks and direction overrides", "J\u00fcrgen\u2028Fingerprint\n\u202Eexe.gnp",
       "J\u00fcrgen Fingerprint exe.gnp"},
      {"a long name", std::string(60000, 'x'), std::string(47, 'x') + "\u2026"},
      {"a character carrying 200 marks", marked, "Ana\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    phase_ = SessionPhase::streaming;
    client_ = c.name;
    request_ = HostWidgetPendingPairingRequest{c.name, std::string(64, 'a'), Date{9}};
    bridge_->publishSnapshot();
    // The raw file is read first because takeSnapshot() deletes it.
    const auto written = read(snapshotFile());
    ASSERT_TRUE(written);
    EXPECT_LE(written->size(), 1024u);
    const auto snapshot = takeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->connectedClient, c.written);
    EXPECT_EQ(snapshot->statusTitle, "connected to " + c.written);
    ASSERT_TRUE(snapshot->pendingPairingRequest);
    EXPECT_EQ(snapshot->pendingPairingRequest->displayName, c.written);
  }
}

TEST_F(Bridge, ActionIsPerformedThenPublishedAtOnce) {
  // No prompt is pending: the answer changes nothing, but a new snapshot is still written.
  bridge_->handle(HostWidgetAction::rejectConnection);
  EXPECT_TRUE(performed_.empty());  // in its own task, not inline
  // Runs what is due without moving the clock; with actionTakes_ at zero that covers the action
  // and the snapshot after it.
  timers_->runReady();
  EXPECT_EQ(performed_, std::vector{HostWidgetAction::rejectConnection});
  EXPECT_TRUE(takeSnapshot());

  // The snapshot follows the end of the action's work, also when that work fails.
  actionTakes_ = 2s;
  actionThrows_ = true;
  bridge_->handle(HostWidgetAction::restart);
  timers_->runReady();
  // The action has begun but sleeps for 2 s of virtual time, so nothing may be written yet. It
  // then throws, and the snapshot still comes, stamped 2.0.
  EXPECT_FALSE(takeSnapshot());
  timers_->advance(2s);
  auto snapshot = takeSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_DOUBLE_EQ(snapshot->updatedAt.secondsSince2001, 2.0);
}

TEST_F(Bridge, StartPublishesAndPerformsTheActionLeftBeforeIt) {
  store_->setPendingAction(HostWidgetAction::start);
  bridge_->start();
  // The snapshot is there as soon as start() returns, while the stored action is checked after the
  // executor has run.
  EXPECT_TRUE(takeSnapshot());
  timers_->runReady();
  EXPECT_EQ(performed_, std::vector{HostWidgetAction::start});
  EXPECT_FALSE(fs::exists(pendingFile()));
}

TEST_F(Bridge, PollTakesActionsAndLeavesUnknownFilesInPlace) {
  bridge_->start();
  writeRaw(pendingFile(), "Start");
  // Three poll ticks pass over the file. With its capital letter the text is not a known action,
  // and it must survive each attempt unchanged.
  timers_->advance(3s);
  EXPECT_TRUE(performed_.empty());
  EXPECT_EQ(read(pendingFile()), "Start");

  store_->setPendingAction(HostWidgetAction::stop);
  timers_->advance(1s);
  EXPECT_EQ(performed_, std::vector{HostWidgetAction::stop});
  // Three more ticks find nothing, since taking the action removed its file.
  timers_->advance(3s);
  EXPECT_EQ(performed_.size(), 1u);
}

TEST_F(Bridge, InstalledCheckRunsOnEveryFifthPollTick) {
  bridge_->start();
  for (int tick = 1; tick <= 10; ++tick) {
    timers_->advance(1s);
    SCOPED_TRACE(tick);
    EXPECT_EQ(bridge_->pollTick(), tick);
    // Integer division gives the expected count: 0 for ticks 1 to 4, 1 for ticks 5 to 9 and 2 at
    // tick 10.
    EXPECT_EQ(installedChecks_, tick / 5);
    EXPECT_EQ(installedCallbacks_, tick / 5);
  }
  installed_ = false;
  // Ticks 11 to 15 bring one more check, at 15, so the checks rise to 3 while the callbacks stay
  // at 2.
  timers_->advance(5s);
  EXPECT_EQ(installedChecks_, 3);
  EXPECT_EQ(installedCallbacks_, 2);  // false changes nothing
}

TEST_F(Bridge, CheckWidgetInstalledAnswersTheStoredFlagLater) {
  std::vector<bool> answers;
  bridge_->checkWidgetInstalled([&](bool installed) { answers.push_back(installed); });
  EXPECT_TRUE(answers.empty());
  timers_->runReady();
  EXPECT_EQ(answers, std::vector{true});
}

TEST_F(Bridge, ActionFileWrittenByTheWidgetIsPerformedOnceThroughTheFolderWatch) {
  bridge_->start();
  // Lets the work queued by start() finish before the file appears, so that the look for an action
  // left earlier cannot be what finds it.
  timers_->runReady();
  // Virtual time stands still: only the folder watch can find the file.
  HostWidgetStore widgetSide(folder());
  widgetSide.setPendingAction(HostWidgetAction::restart);
  // inotify delivers in real time, so this wait uses the real clock. The limit just ends a hung
  // run; the expectation after the loop then fails because performed_ is empty.
  const auto hangGuard = std::chrono::steady_clock::now() + 60s;
  while (performed_.empty() && std::chrono::steady_clock::now() < hangGuard) {
    main_.poll();
    if (performed_.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(performed_, std::vector{HostWidgetAction::restart});
  EXPECT_FALSE(fs::exists(pendingFile()));
  // One more round, so that a second event for the same file would show as a repeated action.
  main_.poll();
  EXPECT_EQ(performed_.size(), 1u);
}

TEST_F(Bridge, OfflineSnapshotSaysTheHostClosed) {
  HostWidgetBridge::publishOffline(*store_, Date{7});
  // Compares the exact bytes, which fixes the order of the keys and shows that empty optional
  // fields are left out instead of written as null.
  EXPECT_EQ(read(snapshotFile()),
            R"({"phase":"idle","statusTitle":"host app closed","hostName":"norvane host",)"
            R"("updatedAt":7})");
}

// Real inotify records of the widget folder, read by hand.
class FolderEvents {
 public:
  // Non-blocking, so that announced() returns at once when no records are queued. IN_MOVED_FROM is
  // watched as well because a rename within the folder gives a from and a to record with the same
  // cookie, which is how a put-back can be recognised.
  explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM);
  }
  ~FolderEvents() { ::close(fd_); }
  // Whether the records queued since the last call announce a pending action.
  bool announced() {
    // Aligned for inotify_event because the kernel writes whole records into these bytes.
    alignas(inotify_event) std::array<std::uint8_t, 16 * 1024> buffer;
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n <= 0) return false;
    return HostWidgetBridge::announcesPendingAction(
        std::span(buffer.data(), static_cast<std::size_t>(n)), cookie_);
  }

 private:
  int fd_;
  // Kept between calls, so the two halves of one rename can be matched even when they arrive in
  // separate reads.
  std::optional<std::uint32_t> cookie_;
};

TEST_F(Bridge, FolderWatchIgnoresTheStoresOwnPutBack) {
  // inotify_add_watch needs an existing folder, so the store is asked for a path in it before the
  // watch is set up.
  ASSERT_TRUE(store_->fileURL(HostWidgetConstants::pendingActionFileName));
  FolderEvents events(folder());
  writeRaw(pendingFile(), "Start");
  EXPECT_TRUE(events.announced());

  // An unrecognised action is claimed and renamed back: were that announced, the bridge would
  // take it again at once, and so on for ever.
  EXPECT_FALSE(store_->consumePendingAction());
  EXPECT_FALSE(events.announced());
  EXPECT_EQ(read(pendingFile()), "Start");

  store_->setPendingAction(HostWidgetAction::stop);
  EXPECT_TRUE(events.announced());
  EXPECT_EQ(store_->consumePendingAction(), HostWidgetAction::stop);
  // Taking a known action moves its file away with no put-back, and that must not count as a new
  // action either.
  EXPECT_FALSE(events.announced());

  // The temporary stream is destroyed at the end of this statement, which closes the file and
  // queues IN_CLOSE_WRITE before announced() reads.
  std::ofstream(pendingFile()) << "start";  // written in place: announced on close
  EXPECT_TRUE(events.announced());
}

}  // namespace
}  // namespace norvane
