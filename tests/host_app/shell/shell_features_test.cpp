// The features the composition root installs, each on its own with fakes: the terminal gate and
// routes and the clipboard routes behind a real router, the thermal and low-power loops, and the
// settings operations.

#include <gtest/gtest.h>

#include <mutex>

#include "../../support/eventually.h"
#include "../router/router_test_support.h"
#include "../services/stub_folder.h"
#include "../services/temporary_folder.h"
#include "host_app/linux/clipboard_service.h"
#include "host_app/linux/performance_monitors.h"
#include "host_app/linux/system_power.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/services/host_terminal_service.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/host_session_mode_controller.h"
#include "host_app/shell/clipboard_and_transfer_feature.h"
#include "host_app/shell/performance_monitoring_feature.h"
#include "host_app/shell/settings_operations.h"
#include "host_app/shell/terminal_feature.h"
#include "system_service_fakes.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::RouterHarness;

// What a feature sends, kept under a lock: the terminal service sends from its own thread.
class SentEnvelopes final : public test::RouterSessionManager {
 public:
  void sendDataMessage(const DataChannelEnvelope& envelope) override {
    std::lock_guard lock(mutex_);
    // Throws before the push, so a failed send leaves no envelope for of() to find.
    if (failSend) throw std::runtime_error("channel closed");
    envelopes_.push_back(envelope);
  }
  // Returns copies, so a test can go through them without the lock while the terminal thread keeps
  // sending.
  std::vector<DataChannelEnvelope> of(DataChannelMessageKind kind) {
    std::lock_guard lock(mutex_);
    std::vector<DataChannelEnvelope> out;
    for (const auto& e : envelopes_)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<DataChannelEnvelope> envelopes_;
};

// Arms the router and completes the handshake in the constructor, so a fixture that holds one can
// deliver messages from SetUp on.
struct ArmedRouter : RouterHarness {
  ArmedRouter() {
    arm();
    handshake();
  }
};

class TerminalFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Terminal mode is passed as a callback and not as a value, so a test can switch it after the
    // install and the next open sees the change.
    feature_ = TerminalFeature::install(
        {router_.router, terminal_, sent_, modes_, [this] { return terminalMode_.load(); }});
  }
  // Runs before the members are destroyed, so the service ends its shell while the pool and the
  // recorder it sends to still exist.
  void TearDown() override { terminal_->shutdown(); }

  // Each open uses the same terminalID_, which lets a test open again after a close and compare
  // the id in a refusal.
  void open() {
    router_.deliver(router_.next(
        DataChannelEnvelope::terminalOpen({router_.session, terminalID_, 80, 24, std::nullopt})));
  }
  // Holds a value only while a shell runs, so the tests use it as the sign of whether one was
  // started or has ended.
  std::optional<pid_t> shell() { return terminal_->activeChildPID(); }

  // The user's own login shell and profile may take seconds to start on a busy machine.
  test::ScopedEnvironment shell_{"SHELL", "/bin/sh"};
  // Declared ahead of the variable that points HOME at it, so the folder exists first and is
  // removed last. Both come before terminal_, so a shell started by the service finds them in
  // place.
  testing::TemporaryFolder home_;
  test::ScopedEnvironment homeVariable_{"HOME", home_.path().c_str()};
  ArmedRouter router_;
  // Must come before terminal_, which is created on its executor.
  IoPool pool_{1, "terminal-test"};
  std::shared_ptr<HostTerminalService> terminal_ = HostTerminalService::create(pool_.executor());
  std::shared_ptr<SentEnvelopes> sent_ = std::make_shared<SentEnvelopes>();
  std::shared_ptr<HostSessionModeController> modes_ =
      std::make_shared<HostSessionModeController>(SessionControlMode::fullControl);
  std::atomic<bool> terminalMode_{true};
  Uuid terminalID_ = Uuid::random();
  // Last, so it is destroyed first, before the members that its callback reads through this.
  std::shared_ptr<TerminalFeature> feature_;
};

TEST_F(TerminalFeatureTest, OpenIsRefusedWithoutTerminalModeOrInViewOnly) {
  struct Case {
    const char* name;
    bool terminalMode;
    SessionControlMode mode;
    bool loggedViewOnly;
  };
  // The log entry depends on the session mode alone: the last row has terminal mode off as well
  // and still expects it.
  const Case cases[] = {
      {"terminal mode off", false, SessionControlMode::fullControl, false},
      {"view-only", true, SessionControlMode::viewOnly, true},
      {"both", false, SessionControlMode::viewOnly, true},
  };
  // The recorder is not emptied between cases, so the closes add up to 1, 2 and 3, and back() is
  // the one from the current case.
  std::size_t refusals = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    router_.log.clear();
    terminalMode_ = c.terminalMode;
    // The mode is held in two places: the feature asks modes_, while the router goes by its own
    // mode. Both have to change for a case to be consistent.
    modes_->setMode(c.mode);
    router_.mode = c.mode;  // the router lets a view-only open through to the gate
    open();
    EXPECT_FALSE(shell().has_value());
    const auto closes = sent_->of(DataChannelMessageKind::terminalClose);
    ASSERT_EQ(closes.size(), ++refusals);
    const auto close = closes.back().decodeTerminalClose();
    // The client gets the same reason in all three cases; only the host's log tells view-only
    // apart.
    EXPECT_EQ(close, (TerminalCloseMessage{router_.session, terminalID_, std::nullopt, std::nullopt,
                                           std::string("terminal-disabled")}));
    const auto blocked = router_.log.starting("Terminal open blocked by view-only mode");
    EXPECT_EQ(blocked.size(), c.loggedViewOnly ? 1u : 0u);
  }
}

TEST_F(TerminalFeatureTest, RefusalThatCannotBeSentIsDropped) {
  terminalMode_ = false;
  // The gate still refuses and tries to send its close, but the recorder throws. The failure must
  // not turn into an open shell.
  sent_->failSend = true;
  open();
  EXPECT_TRUE(sent_->of(DataChannelMessageKind::terminalClose).empty());
  EXPECT_FALSE(shell().has_value());
}

TEST_F(TerminalFeatureTest, RoutesReachTheShellAndItsOutputTheClient) {
  open();
  // The shell starts outside this thread, so its pid is waited for. ASSERT, because the input
  // below needs a running shell.
  ASSERT_TRUE(test::eventually([&] { return shell().has_value(); }));
  EXPECT_TRUE(sent_->of(DataChannelMessageKind::terminalClose).empty());

  // Input route in, send hook out.
  const std::string command = "echo feature-$((6*7))\n";
  // The shell works out 6*7, so "feature-42" proves that the command ran. A mere echo of the typed
  // line would contain "feature-$((6*7))" instead.
  router_.deliver(router_.next(DataChannelEnvelope::terminalInput(
      {router_.session, terminalID_, Bytes(command.begin(), command.end())})));
  // Output may arrive cut at any point, so each attempt joins all envelopes so far before
  // searching; the text could be split between two of them.
  EXPECT_TRUE(test::eventually([&] {
    std::string output;
    for (const auto& e : sent_->of(DataChannelMessageKind::terminalOutput)) {
      const auto data = e.decodeTerminalOutput().data;
      output.append(data.begin(), data.end());
    }
    return output.find("feature-42") != std::string::npos;
  }));

  router_.deliver(router_.next(DataChannelEnvelope::terminalClose(
      {router_.session, terminalID_, std::nullopt, std::nullopt, std::nullopt})));
  EXPECT_TRUE(test::eventually([&] { return !shell().has_value(); }));

  // The session's end ends the shell too.
  open();
  ASSERT_TRUE(test::eventually([&] { return shell().has_value(); }));
  // No close message is sent this time. runReady lets work that became ready through stopListening
  // run before the wait begins.
  router_.router->stopListening();
  router_.timers.runReady();
  EXPECT_TRUE(test::eventually([&] { return !shell().has_value(); }));
}

TEST_F(TerminalFeatureTest, RoutesDoNothingOnceTheFeatureIsGone) {
  feature_.reset();
  // With the mode off a living feature would answer with a "terminal-disabled" close, so the empty
  // list shows that the route itself has gone quiet, not merely that no shell was started.
  terminalMode_ = false;
  open();
  EXPECT_TRUE(sent_->of(DataChannelMessageKind::terminalClose).empty());
  EXPECT_FALSE(shell().has_value());
}

// Answers reads with whatever text holds, ignoring the time limit, and counts them, so a test can
// tell a dropped request from one that was read but not answered.
class FakeClipboard final : public ClipboardServicing {
 public:
  std::optional<std::string> readText(std::chrono::milliseconds) override {
    ++reads;
    return text;
  }
  void writeText(std::string value) override { written.push_back(std::move(value)); }
  std::optional<std::string> text;
  int reads = 0;
  std::vector<std::string> written;
};

class ClipboardFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The active session is asked for through a callback, so a test can end it after the install
    // by clearing activeSession_.
    feature_ = ClipboardAndTransferFeature::install(
        {router_.router, nullptr, nullptr, sent_, clipboard_, router_.main.executor(),
         background_.executor(), [this] { return activeSession_; }});
  }
  void request() {
    router_.deliver(router_.next(
        DataChannelEnvelope::clipboardRequest(ClipboardRequestMessage(router_.session))));
  }
  // The read runs on the background executor, the reply on main.
  void finishReads() {
    // The order matters: the read has to finish before there is a reply to run on main. The other
    // way round the reply would stay queued.
    background_.poll();
    router_.main.poll();
  }
  // Gives the texts in sending order and checks on the way that each reply names this session and
  // the host as its source.
  std::vector<std::string> replies() {
    std::vector<std::string> out;
    for (const auto& e : sent_->of(DataChannelMessageKind::clipboardSync)) {
      const auto message = e.decodeClipboardSync();
      EXPECT_EQ(message.sessionID(), router_.session);
      EXPECT_EQ(message.source(), "host");
      out.push_back(message.text());
    }
    return out;
  }

  ArmedRouter router_;
  // Separate from the router's main executor and run by hand, so a read stays pending until
  // finishReads and a test can act in between.
  MainExecutor background_{MainExecutor::Mode::manual};
  std::shared_ptr<SentEnvelopes> sent_ = std::make_shared<SentEnvelopes>();
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  // Copied from router_, which therefore has to be declared above it.
  std::optional<Uuid> activeSession_ = router_.session;
  std::shared_ptr<ClipboardAndTransferFeature> feature_;
};

TEST_F(ClipboardFeatureTest, ClientTextIsWrittenToTheClipboard) {
  router_.deliver(router_.next(DataChannelEnvelope::clipboardSync(
      ClipboardSyncMessage(router_.session, "from the phone", "client"))));
  // No executor is polled here: the write has already happened when deliver returns.
  EXPECT_EQ(clipboard_->written, std::vector<std::string>{"from the phone"});
}

TEST_F(ClipboardFeatureTest, RequestIsAnsweredWithTheClipboardsTextOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool sessionActive;
    std::vector<std::string> replies;
  };
  // Missing and empty text are treated alike: no reply is sent, not even an empty one. Without an
  // active session the text is held back although there is some.
  const Case cases[] = {
      {"text", "on the host", true, {"on the host"}},
      {"no text", std::nullopt, true, {}},
      {"empty text", "", true, {}},
      {"no session any more", "on the host", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder per case keeps earlier replies out of the comparison. The installed feature
    // still holds the old one, so SetUp is called again to install a feature that sends to the new
    // recorder.
    sent_ = std::make_shared<SentEnvelopes>();
    SetUp();
    clipboard_->text = c.text;
    activeSession_ = c.sessionActive ? std::optional<Uuid>(router_.session) : std::nullopt;
    request();
    finishReads();
    EXPECT_EQ(replies(), c.replies);
  }
}

TEST_F(ClipboardFeatureTest, RequestWhileOneIsBeingReadIsDropped) {
  clipboard_->text = "once";
  request();
  request();  // the first read has not run yet
  finishReads();
  // One read and one reply: the second request is not kept for later either.
  EXPECT_EQ(clipboard_->reads, 1);
  EXPECT_EQ(replies(), std::vector<std::string>{"once"});
  request();  // the read has finished: the next one is read again
  finishReads();
  EXPECT_EQ(clipboard_->reads, 2);
}

// Changing level alone tells no one. The handler carries no value, so a test sets level first and
// then calls announce, upon which the monitor has to read the state again. announce is empty until
// a handler is set.
class ScriptedThermal final : public ThermalStateSource {
 public:
  int currentThermalState() override { return level; }
  void setChangeHandler(std::function<void()> h) override { announce = std::move(h); }
  int level = 0;
  std::function<void()> announce;
};

// Used like ScriptedThermal: set enabled, then call announce.
class ScriptedLowPower final : public LowPowerModeSource {
 public:
  bool isLowPowerModeEnabled() override { return enabled; }
  void setChangeHandler(std::function<void()> h) override { announce = std::move(h); }
  bool enabled = false;
  std::function<void()> announce;
};

// Both loops run on one manual executor and write to one list of steps, so the order in which the
// profile is applied and the state published can be compared exactly.
struct PerformanceFixture {
  explicit PerformanceFixture(bool manualLowPower = false) : manual(manualLowPower) {
    feature = PerformanceMonitoringFeature::install(
        {main.executor(), ThermalMonitorService::create(thermal, main.executor()),
         LowPowerModeService::create(lowPower, main.executor()), performance, log,
         [this] { return manual; },
         [this]() -> asio::awaitable<void> {
           steps.push_back("apply");
           co_return;
         },
         [this]() -> asio::awaitable<void> {
           steps.push_back("publish");
           co_return;
         }});
    // Lets the loops handle the values they start with, so each test begins after that first
    // round.
    main.poll();
  }
  ~PerformanceFixture() {
    // Cancelling only asks the loops to stop; the poll lets them finish while the members their
    // callbacks use are still alive.
    feature->cancel();
    main.poll();
  }
  std::vector<std::string> events(const std::string& category) {
    std::vector<std::string> out;
    // The store hands out the newest item first, so the list is turned round and back() in the
    // tests is the latest event.
    auto items = log->recentItems(500);
    std::reverse(items.begin(), items.end());
    for (const auto& item : items)
      if (item.category == category)
        out.push_back(std::string(rawValue(item.severity)) + " " + item.message);
    return out;
  }

  // Declared first and so destroyed last, after the feature and the services that run on it.
  MainExecutor main{MainExecutor::Mode::manual};
  std::shared_ptr<ScriptedThermal> thermal = std::make_shared<ScriptedThermal>();
  std::shared_ptr<ScriptedLowPower> lowPower = std::make_shared<ScriptedLowPower>();
  std::shared_ptr<HostPerformanceStateController> performance =
      std::make_shared<HostPerformanceStateController>(AppThermalState::nominal, false);
  std::shared_ptr<InMemoryEventLogStore> log = std::make_shared<InMemoryEventLogStore>(500);
  bool manual;
  std::vector<std::string> steps;
  std::shared_ptr<PerformanceMonitoringFeature> feature;
};

TEST(PerformanceMonitoringFeature, CurrentValuesAreRecordedAndAppliedAtOnce) {
  PerformanceFixture f;
  EXPECT_EQ(f.events("Thermal"), std::vector<std::string>{"info Thermal state changed to nominal"});
  EXPECT_EQ(f.events("Power"), std::vector<std::string>{"info System low-power mode disabled"});
  // One round from each loop, although the controller already started out with these very values:
  // a first value is not skipped for being unchanged.
  EXPECT_EQ(f.steps, (std::vector<std::string>{"apply", "publish", "apply", "publish"}));
  EXPECT_FALSE(f.performance->lowPowerModeEnabled());
}

TEST(PerformanceMonitoringFeature, ChangesReachTheProfileWithTheirEvents) {
  PerformanceFixture f;
  // Drops the four steps of the first round, so only those caused by the changes below are
  // counted.
  f.steps.clear();
  f.thermal->level = 3;
  f.thermal->announce();
  f.main.poll();
  EXPECT_EQ(f.performance->thermalState(), AppThermalState::critical);
  // A critical state is recorded as a warning, whereas the nominal one at the start was info.
  EXPECT_EQ(f.events("Thermal").back(), "warning Thermal state changed to critical");
  // Checked while low-power mode is still off, so the heat alone brings the preset down.
  EXPECT_EQ(f.performance->profile().effectivePreset, StreamQualityPreset::performance);

  f.lowPower->enabled = true;
  f.lowPower->announce();
  f.main.poll();
  EXPECT_TRUE(f.performance->lowPowerModeEnabled());
  EXPECT_EQ(f.events("Power").back(), "info System low-power mode enabled");
  EXPECT_EQ(f.steps, (std::vector<std::string>{"apply", "publish", "apply", "publish"}));
}

TEST(PerformanceMonitoringFeature, ManualLowPowerHoldsWhateverTheSystemSays) {
  // The profile is low when either the user or the system asks for it. The event still says
  // disabled, since it reports the system's value and not the combined one.
  PerformanceFixture f(true);
  EXPECT_TRUE(f.performance->lowPowerModeEnabled());
  EXPECT_EQ(f.events("Power"), std::vector<std::string>{"info System low-power mode disabled"});
}

TEST(PerformanceMonitoringFeature, CancelledLoopsIgnoreLaterValues) {
  PerformanceFixture f;
  // The fixture's destructor cancels once more, so a second cancel has to be harmless.
  f.feature->cancel();
  f.main.poll();
  f.steps.clear();
  f.thermal->level = 2;
  // The handler must still be callable after the cancellation; the value it announces just goes
  // nowhere.
  f.thermal->announce();
  f.main.poll();
  EXPECT_EQ(f.performance->thermalState(), AppThermalState::nominal);
  EXPECT_TRUE(f.steps.empty());
}

struct SettingsFixture {
  explicit SettingsFixture(bool sandboxed = false) { build(sandboxed); }
  // Can be called again to replace the operations with new ones over the same folder, as after a
  // restart. The log, the steps and the controllers carry on, so only what was stored in the
  // folder is read afresh.
  void build(bool sandboxed) {
    operations =
        std::make_shared<SettingsOperations>(std::make_shared<HostSettingsStore>(folder.path()));
    operations->install({main.executor(), sandboxed, modes, performance,
                         [this] { return systemLowPower; }, log, power, loginItem,
                         [this] { ++terminalEnds; },
                         [this]() -> asio::awaitable<void> {
                           steps.push_back("publish");
                           co_return;
                         },
                         [this]() -> asio::awaitable<void> {
                           steps.push_back("apply");
                           co_return;
                         }});
  }
  // Oldest first, like events() above, but for all categories, with the category in front.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    auto items = log->recentItems(500);
    std::reverse(items.begin(), items.end());
    for (const auto& item : items) out.push_back(item.category + ": " + item.message);
    return out;
  }

  // Outlives every set of operations built over it, which is what lets a later build find the
  // stored settings.
  testing::TemporaryFolder folder;
  MainExecutor main{MainExecutor::Mode::manual};
  std::shared_ptr<HostSessionModeController> modes =
      std::make_shared<HostSessionModeController>(SessionControlMode::fullControl);
  std::shared_ptr<HostPerformanceStateController> performance =
      std::make_shared<HostPerformanceStateController>(AppThermalState::nominal, false);
  std::shared_ptr<InMemoryEventLogStore> log = std::make_shared<InMemoryEventLogStore>(500);
  std::shared_ptr<test::FakePowerAssertions> power = std::make_shared<test::FakePowerAssertions>();
  std::shared_ptr<test::FakeLoginItem> loginItem = std::make_shared<test::FakeLoginItem>();
  // Read through a callback, so a test can change it after the install.
  bool systemLowPower = false;
  int terminalEnds = 0;
  std::vector<std::string> steps;
  std::shared_ptr<SettingsOperations> operations;
};

TEST(SettingsOperations, EachIsStoredAppliedAndRecordedThenFollowedUp) {
  SettingsFixture f;
  f.operations->setSessionMode(SessionControlMode::viewOnly);
  f.operations->setManualLowPowerModeEnabled(true);
  f.operations->setTerminalModeEnabled(true);
  f.operations->setTerminalModeEnabled(false);
  // Applied at once, recorded (and followed up) only once main runs.
  EXPECT_EQ(f.modes->currentMode(), SessionControlMode::viewOnly);
  EXPECT_TRUE(f.performance->lowPowerModeEnabled());
  // Only switching terminal mode off ends the running terminals; switching it on before did not
  // count.
  EXPECT_EQ(f.terminalEnds, 1);
  EXPECT_TRUE(f.messages().empty());
  f.main.poll();
  EXPECT_EQ(f.messages(),
            (std::vector<std::string>{"SessionMode: Host session mode changed to viewOnly",
                                      "Power: Host low-power mode enabled",
                                      "Terminal: Terminal Mode enabled",
                                      "Terminal: Terminal Mode disabled"}));
  // The session mode leads to a publish and the low-power setting to an apply. The two terminal
  // switches add no step.
  EXPECT_EQ(f.steps, (std::vector<std::string>{"publish", "apply"}));

  // The system's low-power mode keeps the profile low when the user's setting is turned off.
  f.systemLowPower = true;
  f.operations->setManualLowPowerModeEnabled(false);
  EXPECT_TRUE(f.performance->lowPowerModeEnabled());

  // A new set of operations over the same folder starts from what was stored.
  f.build(false);
  EXPECT_FALSE(f.operations->manualLowPowerModeEnabled().get());
  EXPECT_FALSE(f.operations->terminalModeEnabled().get());
  // False could just as well be a default, so true is stored and read back by another build to
  // show that the value comes from the folder.
  f.operations->setTerminalModeEnabled(true);
  f.build(false);
  EXPECT_TRUE(f.operations->terminalModeEnabled().get());
}

TEST(SettingsOperations, SandboxedBuildStaysViewOnly) {
  SettingsFixture f(true);
  // The controller starts in full control, so the test puts it in view-only first.
  f.modes->setMode(SessionControlMode::viewOnly);
  f.operations->setSessionMode(SessionControlMode::fullControl);
  EXPECT_EQ(f.modes->currentMode(), SessionControlMode::viewOnly);
  f.main.poll();
  // The event names the mode that took effect, not the full control that was asked for.
  EXPECT_EQ(f.messages(),
            std::vector<std::string>{"SessionMode: Host session mode changed to viewOnly"});
}

TEST(SettingsOperations, KeepAwakeHoldsOneAssertionWhileOn) {
  SettingsFixture f;
  f.operations->setKeepAwakeEnabled(true);
  f.operations->setKeepAwakeEnabled(true);
  // The second call finds the assertion already held and takes no other, so a single switch-off is
  // enough to get back to 0. It is still recorded, which is why three events are expected below.
  EXPECT_EQ(f.power->system.load(), 1);
  EXPECT_TRUE(f.operations->isHoldingKeepAwakeAssertion());
  EXPECT_EQ(f.power->systemReasons,
            std::vector<std::string>{SettingsOperations::kKeepAwakeAssertionName});
  f.operations->setKeepAwakeEnabled(false);
  EXPECT_EQ(f.power->system.load(), 0);
  f.main.poll();
  EXPECT_EQ(f.messages(),
            (std::vector<std::string>{"Power: Keep computer awake & reachable enabled",
                                      "Power: Keep computer awake & reachable enabled",
                                      "Power: Keep computer awake & reachable disabled"}));
  // The last value stored was off, so new operations must not start with keep-awake on.
  f.build(false);
  EXPECT_FALSE(f.operations->keepAwakeEnabled().get());
}

TEST(SettingsOperations, StartAtLoginFollowsTheItemsRealStatus) {
  using Status = LoginItemManaging::Status;
  // onEnable and failure set up the fake item; enabled and message are what the operations should
  // show afterwards.
  struct Case {
    const char* name;
    Status onEnable;
    std::optional<std::string> failure;
    bool enabled;
    std::optional<std::string> message;
  };
  // The switch shows the item's state and not the user's wish: an item awaiting approval stays off
  // and explains why, and a failed update stays off although its row names the enabled status.
  const Case cases[] = {
      {"enabled", Status::enabled, std::nullopt, true, std::nullopt},
      {"awaiting approval", Status::requiresApproval, std::nullopt, false,
       "Start at Login is pending approval in your desktop's autostart settings."},
      {"failed", Status::enabled, "the folder is read-only", false,
       "Failed to update Start at Login: the folder is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture f;
    f.loginItem->onEnable = c.onEnable;
    f.loginItem->failure = c.failure;
    f.operations->setStartAtLogin(true);
    EXPECT_EQ(f.operations->startAtLoginEnabled().get(), c.enabled);
    EXPECT_EQ(f.operations->startAtLoginErrorMessage().get(), c.message);
    f.main.poll();
    // The outcome reaches the user through the error message only; nothing goes to the event log.
    EXPECT_TRUE(f.messages().empty());
  }

  SettingsFixture f;
  f.loginItem->onEnable = Status::requiresApproval;
  // Changes the item directly, behind the back of the operations, so only the refresh can bring in
  // its status. The wording differs from the one after setStartAtLogin.
  f.loginItem->setEnabled(true);
  f.operations->refreshStartAtLoginState();
  EXPECT_FALSE(f.operations->startAtLoginEnabled().get());
  EXPECT_EQ(f.operations->startAtLoginErrorMessage().get(),
            "Start at Login needs approval in your desktop's autostart settings.");
}

}  // namespace
}  // namespace norvane
