// The environment object over a real composition root (private folders, the system's power,
// sleep, login-item and network services replaced by no-ops) with the core on its own thread: each
// property follows the core, each operation reaches it, prompt answers carry their prompt's id,
// the event-log export stays in its private folder, and the object's names are the fake's.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "../../host_app/services/temporary_folder.h"
#include "../../support/call_on.h"
#include "../../support/lowered_run_limit.h"
#include "core_and_gui_threads.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "host_app/services/host_file_transfer_settings_store.h"
#include "host_app/services/host_file_transfer_store.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/host_session_mode_controller.h"
#include "host_app/shell/discovery_advertiser_view_model.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_app_ui/qt/diagnostics_view_model_qt.h"
#include "host_app_ui/qt/host_desktop_application.h"
#include "host_app_ui/qt/host_environment_object.h"
#include "host_app_ui/qt/paired_devices_view_model_qt.h"
#include "permissions/trusted_peer_store.h"

namespace norvane {
namespace {

using test::processEventsUntil;
using test::settleCore;

// Every emission of a signal, with its one argument (none: a default value).
template <class T = QVariant>
struct Emissions {
  // The sender is the object itself and no receiver is named, so the lambda runs inside the
  // emission, on the thread that emits. A value is therefore in the list as soon as the call that
  // emitted the signal returns.
  template <class Signal>
  Emissions(HostEnvironmentObject* object, Signal signal) {
    QObject::connect(object, signal, [this](auto... args) { values.push_back(T(args...)); });
  }
  // Repeats are kept, so the size is the number of emissions; the tests read an empty list as "not
  // notified" and size 1 as "answered once".
  std::vector<T> values;
};

// An assertion that holds nothing. It lets the provider below return an object instead of null
// while the machine's power management stays untouched.
class NoAssertion final : public PowerAssertion {};
class NoPowerAssertions final : public PowerAssertionProviding {
 public:
  std::unique_ptr<PowerAssertion> preventIdleSystemSleep(const std::string&) override {
    return std::make_unique<NoAssertion>();
  }
  std::unique_ptr<PowerAssertion> preventIdleDisplaySleep(const std::string&) override {
    return std::make_unique<NoAssertion>();
  }
};
// Drops both callbacks it is handed, so no sleep or wake of the machine that runs the tests can
// reach the core in the middle of one.
class NoSleepWake final : public SleepWakeObserving {
 public:
  void start(asio::any_io_executor, std::function<asio::awaitable<void>()>,
             std::function<void()>) override {}
  void stop() override {}
};
// Keeps the login item in memory, so that no autostart file of the real user is touched.
class MemoryLoginItem final : public LoginItemManaging {
 public:
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  // Not registered until something enables it, which the "start at login" case below relies on: it
  // needs the switch to be off before its call.
  Status status() const override { return enabled_ ? Status::enabled : Status::notRegistered; }

 private:
  // Atomic because the setter and the status query may come from different threads.
  std::atomic<bool> enabled_{false};
};
// Takes the callback and never calls it, so a change of the real network cannot alter what a test
// sees.
class NoPathMonitor final : public NetworkPathMonitoring {
 public:
  void start(asio::any_io_executor, std::function<void(NetworkPath)>) override {}
  void cancel() override {}
};

constexpr const char* kTailscaleAddress = "100.101.102.103";
const std::string kFingerprint(64, 'a');

// Two ways into the same host: the tests act through object_ on the GUI thread, as a view would,
// and look at the result through env_ on the core. Each test gets its own environment, object and
// folder.
class HostEnvironmentObjectTest : public ::testing::Test {
 protected:
  // The environment comes first because the object is built over it. The closing settle() lets the
  // core's first values arrive, so a test starts from a settled object and not from one still
  // filling in.
  void SetUp() override {
    HostAppEnvironmentOptions options;
    options.dataDirectory = root_.path() / "data";
    options.configDirectory = root_.path() / "config";
    options.widgetDirectory = root_.path() / "widget";
    options.powerAssertions = std::make_shared<NoPowerAssertions>();
    options.sleepWakeObserver = std::make_shared<NoSleepWake>();
    options.loginItemManager = std::make_shared<MemoryLoginItem>();
    options.pathMonitor = std::make_shared<NoPathMonitor>();
    // No tool, one interface in the Tailscale range: the lookup answers without running anything.
    options.tailscaleLookup.toolLocations = {};
    // Two addresses, one of them outside the range, so that the lookup has to choose and cannot
    // just take the first.
    options.tailscaleLookup.interfaceIPv4Addresses = [] {
      return std::vector<std::string>{"192.0.2.7", kTailscaleAddress};
    };
    env_ = HostAppEnvironment::placeholder(std::move(options));

    HostEnvironmentObjectOptions seams;
    // Recorded instead of carried out, so a test can compare which actions arrived and in what
    // order without a host really starting or stopping.
    seams.perform = [this](HostAction action) { performed_.push_back(action); };  // on the core
    seams.exportDirectory = root_.path() / "runtime" / "exports";
    // Answers that the opening worked and keeps the URL, so no file manager appears. The run-limit
    // test builds an object without this replacement, because there the real opener has to start.
    seams.openUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    };
    // Reads the member when the folder is asked for, not now, so a test may set its choice after
    // SetUp. Until then the answer is an empty optional.
    seams.chooseFolder = [this] { return chosenFolder_; };
    object_ = std::make_unique<HostEnvironmentObject>(env_, std::move(seams));
    settle();
  }
  // The order matters. The object goes first, while the environment it uses still exists; then the
  // core works off what the object had posted; then the environment is shut down.
  void TearDown() override {
    object_.reset();
    settleCore(env_->mainExecutor());
    env_->shutdown();
  }

  // Lets every posted value and operation go through both ways.
  void settle() {
    // One round drains the core and then handles the events it posted to this thread. A call that
    // goes to the core and comes back as a property needs one round; the further ones cover work
    // that posts again. Timers and other threads are not waited for, which is why those cases use
    // processEventsUntil instead.
    for (int i = 0; i < 3; ++i) {
      settleCore(env_->mainExecutor());
      QCoreApplication::processEvents();
    }
  }
  // Runs f on the core's executor and hands back its result. State that belongs to the core is
  // read this way, not from the GUI thread while the core may be changing it.
  template <class F>
  auto onCore(F f) {
    return test::callOn(env_->mainExecutor(), std::move(f));
  }
  // Reads by name through the meta-object, as QML does. A name that does not exist yields an
  // invalid QVariant, which equals no expected value, so a misspelt property ends as a false
  // result after the wait.
  bool waitForProperty(const char* name, const QVariant& expected) {
    return processEventsUntil([&] { return object_->property(name) == expected; });
  }

  // Declared before the environment and the object, and so destroyed after both: the files they
  // use stay in place for as long as they live.
  testing::TemporaryFolder root_;
  std::shared_ptr<HostAppEnvironment> env_;
  std::unique_ptr<HostEnvironmentObject> object_;
  std::vector<HostAction> performed_;  // written on the core, read after settle()
  std::vector<QUrl> opened_;
  std::optional<QString> chosenFolder_;
};

// The fake's own record-keeping, which the application has no reason to offer.
const std::set<QString> kFakeOnlyNames = {"calls", "record", "callCount"};

// Returns null when the QML does not load, after reporting the component's error text. Callers
// must check with ASSERT_TRUE themselves, since gtest's ASSERT macros cannot be used in a function
// that returns a value. The engine has to outlive the result, so callers declare it first.
std::unique_ptr<QObject> loadFake(QQmlEngine& engine) {
  QQmlComponent component(&engine,
                          QUrl::fromLocalFile(HOST_UI_QUICK_FAKES_DIR "/FakeEnvironment.qml"));
  std::unique_ptr<QObject> fake(component.create());
  EXPECT_TRUE(fake) << component.errorString().toStdString();
  return fake;
}

// Checks one direction: a name the fake has and the real object lacks fails here, because views
// tested against the fake would break in the application. Extra names on the real object are not
// reported.
TEST_F(HostEnvironmentObjectTest, HasEveryNameOfTheViewsFakeEnvironment) {
  QQmlEngine engine;
  auto fake = loadFake(engine);
  ASSERT_TRUE(fake);
  const QMetaObject* declared = fake->metaObject();
  const QMetaObject* object = object_->metaObject();
  std::set<QString> propertyNotifiers;
  // Starting at the offset skips what the fake inherits from its base type, such as objectName,
  // and leaves what the QML file itself declares.
  for (int i = declared->propertyOffset(); i < declared->propertyCount(); ++i) {
    const QString name = declared->property(i).name();
    // Noted before the fake-only names are skipped, so that their change signals are left out
    // below as well: for "calls" the loop over methods must also pass over "callsChanged".
    propertyNotifiers.insert(name + "Changed");
    if (kFakeOnlyNames.count(name)) continue;
    SCOPED_TRACE(name.toStdString());
    EXPECT_GE(object->indexOfProperty(qPrintable(name)), 0) << "property missing";
  }
  // Qt counts signals, slots and invokable functions alike as methods, so this one set answers for
  // both the functions and the signals the fake declares.
  std::set<QString> methods;
  for (int i = object->methodOffset(); i < object->methodCount(); ++i)
    methods.insert(QString::fromLatin1(object->method(i).name()));
  int checkedMethods = 0;
  for (int i = declared->methodOffset(); i < declared->methodCount(); ++i) {
    const QMetaMethod method = declared->method(i);
    const QString name = QString::fromLatin1(method.name());
    // QML makes a change signal for each property of its own; those are the properties' business.
    if (kFakeOnlyNames.count(name) || propertyNotifiers.count(name)) continue;
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(methods.count(name)) << "function or signal missing";
    ++checkedMethods;
  }
  EXPECT_GT(checkedMethods, 0);  // the fake's functions were seen at all
}

TEST_F(HostEnvironmentObjectTest, StartsWithTheFixedFactsAndTheStoredPreferences) {
  EXPECT_EQ(object_->hostName().toStdString(), HostAppEnvironment::currentHostDisplayName());
  EXPECT_EQ(object_->appVersion(), QString(HostAppEnvironment::kAppVersion));
  EXPECT_FALSE(object_->isSandboxedDistribution());
  // A null value means that there is no prompt. The prompt tests further down wait for this to
  // change, and to come back.
  EXPECT_TRUE(object_->pendingTrustPrompt().isNull());
  EXPECT_TRUE(object_->connectedClientName().isNull());
  EXPECT_EQ(object_->fileTransferMaxFileSizeMB(),
            int(HostFileTransferSettingsStore::kDefaultMaxFileSizeMB));
  EXPECT_EQ(object_->saveLocationDisplayName(),
            QString::fromUtf8(HostFileTransferSettingsStore::kFallbackDisplayName.data()));
  // Expected numbers are taken from the controller's own profile, so the test holds whatever the
  // profile's values are and checks just that the object shows the same ones.
  const auto profile = env_->performanceStateController()->profile();
  EXPECT_EQ(object_->targetFrameRate(), profile.targetFrameRate);
  EXPECT_EQ(object_->maxBitrateKbps(), profile.maxBitrateKbps);
  ASSERT_NE(object_->permissionsViewModel(), nullptr);
  EXPECT_GE(object_->permissionsViewModel()->metaObject()->indexOfProperty("statuses"), 0);
}

TEST_F(HostEnvironmentObjectTest, SessionStateFollowsTheCoordinator) {
  ASSERT_EQ(object_->phase(), "idle");
  auto coordinator = env_->sessionCoordinator();
  // Starts the coroutine on the core and blocks this thread until it has ended. That works as long
  // as the coroutine needs nothing from the GUI thread; the property changes it causes are handled
  // afterwards, in the waits below.
  spawn(env_->mainExecutor().executor(),
        coordinator->resetForNextClient("test", EventSeverity::info,
                                        std::string("The listener could not start")))
      .get();
  EXPECT_TRUE(waitForProperty("phase", "awaitingClient"));
  EXPECT_TRUE(waitForProperty("errorMessage", "The listener could not start"));
  // The reset asks for the advertisement, which moves the advertiser away from "stopped".
  EXPECT_TRUE(processEventsUntil([&] { return object_->advertiserStatus() != "stopped"; }));

  // The way back: the phase has to return to the value it started from, which shows that the
  // object follows the coordinator in both directions.
  spawn(env_->mainExecutor().executor(), coordinator->stopSession()).get();
  EXPECT_TRUE(waitForProperty("phase", "idle"));
}

TEST_F(HostEnvironmentObjectTest, PerformanceFollowsTheControllerAndRepeatsAreNotNotified) {
  auto performance = env_->performanceStateController();
  // State and profile change in one step on the core, and the profile returned is the one computed
  // from the critical state, so the waits below compare with exactly that result.
  const auto profile = onCore([&] {
    performance->setThermalState(AppThermalState::critical);
    performance->recomputeProfile();
    return performance->profile();
  });
  EXPECT_TRUE(waitForProperty("thermalState", "critical"));
  EXPECT_TRUE(waitForProperty("targetFrameRate", int(profile.targetFrameRate)));
  EXPECT_TRUE(waitForProperty("maxBitrateKbps", int(profile.maxBitrateKbps)));

  // The monitor publishes its reading again on every refresh; the view hears only of changes.
  Emissions<> thermal(object_.get(), &HostEnvironmentObject::thermalStateChanged);
  // Listening began after the first change had arrived, so that emission is not counted. An absent
  // signal cannot be waited for; settle() gives it the chance to appear before the list is
  // checked.
  onCore([&] { performance->setThermalState(AppThermalState::critical); });
  settle();
  EXPECT_TRUE(thermal.values.empty());
}

// Each operation: the value it changes at the core, and the property that then shows it.
TEST_F(HostEnvironmentObjectTest, OperationsReachTheCoreAndComeBackAsProperties) {
  // Set before the table runs, for the "save folder" case. The core has to hold the whole path,
  // while the property shows its last part, "Incoming Files".
  chosenFolder_ = QString::fromStdString((root_.path() / "Incoming Files").string());
  // `call` runs on the GUI thread and `atCore` on the core; `property` and `shown` are what must
  // be visible once the change has come back. A new operation needs one more row, with a value
  // that differs from the starting one.
  struct Case {
    const char* name;
    std::function<void(HostEnvironmentObject&)> call;
    std::function<bool(HostAppEnvironment&)> atCore;
    const char* property;
    QVariant shown;
  };
  const std::vector<Case> cases = {
      {"session mode", [](auto& o) { o.setSessionMode("viewOnly"); },
       [](auto& e) { return e.sessionModeController()->mode() == SessionControlMode::viewOnly; },
       "sessionMode", "viewOnly"},
      {"keep awake", [](auto& o) { o.setKeepAwakeEnabled(true); },
       [](auto& e) { return e.keepAwakeEnabled().get(); }, "keepAwakeEnabled", true},
      {"manual low power", [](auto& o) { o.setManualLowPowerModeEnabled(true); },
       [](auto& e) { return e.manualLowPowerModeEnabled().get(); }, "manualLowPowerModeEnabled",
       true},
      {"terminal mode", [](auto& o) { o.setTerminalModeEnabled(true); },
       [](auto& e) { return e.terminalModeEnabled().get(); }, "terminalModeEnabled", true},
      {"start at login", [](auto& o) { o.setStartAtLogin(true); },
       [](auto& e) { return e.startAtLoginEnabled().get(); }, "startAtLoginEnabled", true},
      {"file transfer off", [](auto& o) { o.setFileTransferEnabled(false); },
       [](auto& e) { return !e.fileTransferSettings()->isEnabled(); }, "fileTransferEnabled",
       false},
      {"no confirmation", [](auto& o) { o.setFileTransferRequireConfirmation(false); },
       [](auto& e) { return !e.fileTransferSettings()->requireConfirmation(); },
       "fileTransferRequireConfirmation", false},
      {"largest file", [](auto& o) { o.setFileTransferMaxFileSizeMB(64); },
       [](auto& e) {
         // Asks the settings store by key and not the file-transfer settings object, so the row
         // also shows that the number is stored under the key the constant names.
         return e.settings()->integer(HostFileTransferSettingsStore::kMaxFileSizeMBKey) == 64;
       },
       "fileTransferMaxFileSizeMB", 64},
      {"save folder", [](auto& o) { o.chooseSaveLocation(); },
       [this](auto& e) {
         return e.fileTransferSettings()->saveLocationPath() == chosenFolder_->toStdString();
       },
       "saveLocationDisplayName", "Incoming Files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards against an empty proof: if the expected value were there already, an operation that
    // does nothing would pass. The rows share one object, so this also notices a row whose value
    // an earlier one has set.
    ASSERT_NE(object_->property(c.property), c.shown) << "already shown before the call";
    c.call(*object_);
    settle();
    // The core is asked as well as the property, since an object that merely changed its own copy
    // would satisfy the view and leave the host as it was.
    EXPECT_TRUE(onCore([&] { return c.atCore(*env_); }));
    EXPECT_TRUE(waitForProperty(c.property, c.shown));
  }
}

// The settings page asks for these each time it appears; every answer is published and logged,
// also when nothing changed.
TEST_F(HostEnvironmentObjectTest, EachRefreshOfThermalAndLowPowerLogsOneEntry) {
  // Counts the entries of one category among the newest 1000 of the log, on the core. The test
  // compares with counts taken before it acts, because starting the environment may have logged
  // some already.
  const auto entries = [&](const std::string& category) {
    return onCore([&] {
      const auto items = env_->eventLogStore()->recentItems(1000);
      return std::count_if(items.begin(), items.end(),
                           [&](const EventLogItem& item) { return item.category == category; });
    });
  };
  const auto thermal = entries("Thermal");
  const auto power = entries("Power");
  // The second pass is the one where nothing has changed since the last reading. From a count of 0
  // the log must stand at 1 after the first pass and at 2 after the second.
  for (int appearance = 1; appearance <= 2; ++appearance) {
    SCOPED_TRACE(appearance);
    object_->refreshThermalState();
    object_->refreshSystemLowPowerMode();
    settle();
    EXPECT_EQ(entries("Thermal"), thermal + appearance);
    EXPECT_EQ(entries("Power"), power + appearance);
  }
}

// Both sides are checked: an unknown word must not reach the core's mode, nor leave the property
// showing something the core does not have.
TEST_F(HostEnvironmentObjectTest, AnUnknownSessionModeChangesNothing) {
  object_->setSessionMode("remoteOnly");
  settle();
  EXPECT_EQ(onCore([&] { return env_->sessionModeController()->mode(); }),
            SessionControlMode::fullControl);
  EXPECT_EQ(object_->sessionMode(), "fullControl");
}

TEST_F(HostEnvironmentObjectTest, StartStopAndRestartGoToTheActionQueueOnce) {
  object_->startHost();
  object_->stopHost();
  object_->restartHost();
  settle();
  // Comparing the whole list catches a lost action, a doubled one and a changed order in one go.
  EXPECT_EQ(onCore([&] { return performed_; }),
            (std::vector<HostAction>{HostAction::start, HostAction::stop, HostAction::restart}));
}

TEST_F(HostEnvironmentObjectTest, WindowPreferencesAreTheHostsStoredSettings) {
  // Written out here and compared below with the core's own constant, so a rename on either side
  // fails the test instead of quietly splitting one setting into two.
  const QString key = "host.remoteUnlock.enabled";
  // Absent: the caller's default, either way.
  EXPECT_TRUE(object_->boolSetting(key, true));
  EXPECT_FALSE(object_->boolSetting(key, false));

  Emissions<QString> changed(object_.get(), &HostEnvironmentObject::settingChanged);
  object_->setBoolSetting(key, false);
  // No settle() is needed: the signal is emitted within the call, on this thread.
  EXPECT_EQ(changed.values, std::vector<QString>{key});
  // The core's remote-unlock check reads this very key from the same store.
  EXPECT_EQ(env_->settings()->boolean(HostSettingsStore::kRemoteUnlockKey), false);
  // The default given here is the opposite of the stored value, so the answer can only come from
  // the store. A stored false must not be taken for an absent one.
  EXPECT_FALSE(object_->boolSetting(key, true));
  EXPECT_EQ(object_->settings().value(key), QVariant(false));

  object_->setBoolSetting("host.appearance.dark", true);
  EXPECT_EQ(env_->settings()->boolean("host.appearance.dark"), true);
}

TEST_F(HostEnvironmentObjectTest, ATrustPromptAppearsWithItsDeadlineAndGoesWhenAnswered) {
  const Uuid id = Uuid::random();
  // Milliseconds since the Unix epoch, the unit the deadline property uses. Together with `after`
  // it brackets the moment the prompt was made, which the test cannot know exactly.
  const double before = Date::now().unixSeconds() * 1000.0;
  auto answer =
      asio::co_spawn(env_->mainExecutor().executor(),
                     env_->presentTrustPrompt(id, "Studio iPad", kFingerprint), asio::use_future);
  // The answer must not be fetched yet: the coroutine waits for a decision this test has still to
  // give, and blocking here would keep the prompt from being shown.
  ASSERT_TRUE(processEventsUntil([&] { return !object_->pendingTrustPrompt().isNull(); }));
  const double after = Date::now().unixSeconds() * 1000.0;
  const QVariantMap prompt = object_->pendingTrustPrompt().toMap();
  // The prompt's own id, not the client's.
  const auto promptID = Uuid::fromString(prompt["id"].toString().toStdString());
  ASSERT_TRUE(promptID);
  EXPECT_NE(*promptID, id);
  EXPECT_EQ(prompt["displayName"], "Studio iPad");
  EXPECT_EQ(prompt["followsWithdrawn"], false);
  EXPECT_EQ(prompt["fingerprint"].toString().toStdString(), kFingerprint);
  // The deadline is a property of its own and may arrive later than the prompt, so it gets its own
  // wait.
  ASSERT_TRUE(processEventsUntil([&] { return !object_->pendingTrustPromptDeadline().isNull(); }));
  const double deadline = object_->pendingTrustPromptDeadline().toDouble();
  // The prompt runs for 60 seconds from a moment between the two readings, with a millisecond
  // allowed for rounding. With readings of 1000 and 1200 the deadline must lie between 60999 and
  // 61201.
  EXPECT_GE(deadline, before + 60000.0 - 1.0);
  EXPECT_LE(deadline, after + 60000.0 + 1.0);

  object_->resolveTrustPrompt(true, prompt["id"].toString());
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(processEventsUntil([&] {
    return object_->pendingTrustPrompt().isNull() && object_->pendingTrustPromptDeadline().isNull();
  }));
}

// The code the views show with the prompt is the one an approval by URL must carry.
TEST_F(HostEnvironmentObjectTest, ATrustPromptCarriesTheCodeThatApprovesItByURL) {
  auto answer = asio::co_spawn(
      env_->mainExecutor().executor(),
      env_->presentTrustPrompt(Uuid::random(), "Studio iPad", kFingerprint), asio::use_future);
  ASSERT_TRUE(processEventsUntil([&] { return !object_->pendingTrustPrompt().isNull(); }));
  const std::string code = object_->pendingTrustPrompt().toMap()["code"].toString().toStdString();
  // Stops here if the code is missing or has the wrong length, before it is put into the URL.
  ASSERT_EQ(code.size(), TrustPromptController::oneTimeCodeLength);
  URLActionOutcome outcome;
  // The URL is opened on the core, and the outcome is carried out through the captured reference.
  // No answer is given through the object in this test, so the approval can come from the URL
  // alone.
  onCore([&] { outcome = env_->openURL("orlendo://action/approve-pairing?code=" + code); });
  EXPECT_EQ(outcome, (URLActionOutcome{true, "the pairing request is approved"}));
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(processEventsUntil([&] { return object_->pendingTrustPrompt().isNull(); }));
}

// The session's time-out ends an unanswered prompt by cancelling its wait: the prompt and its
// deadline go from the views, and the client is refused.
TEST_F(HostEnvironmentObjectTest, APromptTheCoreGivesUpOnGoesFromTheViews) {
  // Declared before the future and kept to the end of the test, because the coroutine's wait stays
  // tied to this signal's slot until it finishes.
  asio::cancellation_signal timeout;
  auto answer =
      asio::co_spawn(env_->mainExecutor().executor(),
                     env_->presentTrustPrompt(Uuid::random(), "Studio iPad", kFingerprint),
                     asio::bind_cancellation_slot(timeout.slot(), asio::use_future));
  ASSERT_TRUE(processEventsUntil([&] {
    return !object_->pendingTrustPrompt().isNull() &&
           !object_->pendingTrustPromptDeadline().isNull();
  }));
  // Qt's `emit` keyword is a macro, and asio's signal has a member of that name.
#pragma push_macro("emit")
#undef emit
  // Emitted on the core, where the coroutine runs, since a cancellation signal may not be used
  // from two threads at once. The type is terminal because that is the one asio coroutines react
  // to by default.
  onCore([&] { timeout.emit(asio::cancellation_type::terminal); });
#pragma pop_macro("emit")
  // A cancelled wait has to end as a plain refusal; an exception stored in the future would be
  // thrown here and fail the test.
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(processEventsUntil([&] {
    return object_->pendingTrustPrompt().isNull() && object_->pendingTrustPromptDeadline().isNull();
  }));
}

TEST_F(HostEnvironmentObjectTest, AnAnswerMeantForAnEarlierTrustPromptLeavesTheNewerOneWaiting) {
  const auto executor = env_->mainExecutor().executor();
  const Uuid earlier = Uuid::random();
  auto first = asio::co_spawn(
      executor, env_->presentTrustPrompt(earlier, "Old phone", kFingerprint), asio::use_future);
  ASSERT_TRUE(processEventsUntil([&] { return !object_->pendingTrustPrompt().isNull(); }));
  const QString earlierId = object_->pendingTrustPrompt().toMap()["id"].toString();
  // An answer that names no prompt, or the client's id, settles nothing.
  object_->resolveTrustPrompt(true, QString());
  object_->resolveTrustPrompt(true, QString::fromStdString(earlier.toString()));
  settle();
  // A zero wait asks whether the future is ready without blocking. It means something only after
  // settle(): before that, a wrongly accepted answer might still be on its way to the core.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  object_->resolveTrustPrompt(false, earlierId);
  EXPECT_FALSE(first.get());

  // The next client claims the same id.
  auto second = asio::co_spawn(
      executor, env_->presentTrustPrompt(earlier, "New tablet", kFingerprint), asio::use_future);
  // Waits for the new name and not merely for a prompt, because the property may still hold the
  // earlier one for a moment.
  ASSERT_TRUE(processEventsUntil(
      [&] { return object_->pendingTrustPrompt().toMap()["displayName"] == "New tablet"; }));
  const QString newerId = object_->pendingTrustPrompt().toMap()["id"].toString();
  // Both requests carry the same client id, so this difference is what lets the core tell an
  // answer to the old banner from one to the new.
  EXPECT_NE(newerId, earlierId);
  // The user clicked Approve on the old banner just as the new request arrived.
  object_->resolveTrustPrompt(true, earlierId);
  settle();
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The core still waits and the view still shows the prompt; losing either would leave the user
  // unable to answer.
  EXPECT_FALSE(object_->pendingTrustPrompt().isNull());

  // Refusing gives a result the stray approval could not have produced, and it ends the coroutine
  // before the fixture is taken down.
  object_->resolveTrustPrompt(false, newerId);
  EXPECT_FALSE(second.get());
}

TEST_F(HostEnvironmentObjectTest, AFilePromptIsShownAndAnsweredOnlyByItsOwnId) {
  auto store = env_->fileTransferStore();
  const HostIncomingTransferPrompt offered{Uuid::random(), "report.pdf", 2048, "Downloads"};
  auto answer = asio::co_spawn(env_->mainExecutor().executor(), store->requestApproval(offered),
                               asio::use_future);
  ASSERT_TRUE(processEventsUntil([&] { return !object_->pendingFilePrompt().isNull(); }));
  const QVariantMap shown = object_->pendingFilePrompt().toMap();
  EXPECT_EQ(shown["fileName"], "report.pdf");
  EXPECT_EQ(shown["fileSize"].toDouble(), 2048.0);
  EXPECT_EQ(shown["destinationDescription"], "Downloads");

  // A freshly made id belongs to no prompt, so this approval must be dropped although a file
  // prompt is waiting.
  object_->resolveFilePrompt(true, QString::fromStdString(Uuid::random().toString()));
  settle();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(object_->pendingFilePrompt().isNull());

  object_->resolveFilePrompt(true, shown["id"].toString());
  EXPECT_TRUE(answer.get());
  EXPECT_TRUE(processEventsUntil([&] { return object_->pendingFilePrompt().isNull(); }));
}

TEST_F(HostEnvironmentObjectTest, ThePipelineSnapshotHasTheFakesShapeAndIdleValues) {
  object_->refreshPipeline();
  settle();
  QQmlEngine engine;
  auto fake = loadFake(engine);
  ASSERT_TRUE(fake);
  // The fake's snapshot is that of a host with no stream: so is this idle host's.
  const QVariantMap idle = fake->property("pipeline").toMap();
  const QVariantMap shown = object_->pipeline();
  // The keys of a QVariantMap come out sorted, so this compares the two sets of names whatever
  // order they were filled in.
  EXPECT_EQ(shown.keys(), idle.keys());
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    EXPECT_EQ(shown.value(it.key()).isNull(), it.value().isNull());
    if (!it.value().isNull()) {
      // Compared as text because a number from QML and one from C++ may have different types: an
      // int 0 and a double 0.0 both read "0". Null is checked separately above, since as text it
      // would look like an empty string.
      EXPECT_EQ(shown.value(it.key()).toString(), it.value().toString());
    }
  }
}

TEST_F(HostEnvironmentObjectTest, TheTailscaleLookupAnswersTheViewAndTheAdvertisement) {
  Emissions<> answered(object_.get(), &HostEnvironmentObject::tailscaleLookedUp);
  object_->lookupTailscale();
  ASSERT_TRUE(processEventsUntil([&] { return answered.values.size() == 1; }));
  const QVariantMap info = answered.values.front().toMap();
  EXPECT_EQ(info["ipAddress"], kTailscaleAddress);
  // The name is null and not empty: no tool was configured that could supply one, and an interface
  // address alone does not tell it.
  EXPECT_TRUE(info["dnsName"].isNull());
  // The view has its answer already; this lets the same result reach the advertiser on the core
  // before its metadata is read.
  settle();
  const auto advertised = onCore([&] {
    return env_->discoveryAdvertiserViewModel()->metadata(HostAvailabilityState::available);
  });
  EXPECT_EQ(advertised.tailscaleIP, kTailscaleAddress);
  EXPECT_EQ(advertised.tailscaleHostname, std::nullopt);
}

TEST_F(HostEnvironmentObjectTest, TheEventLogExportIsAPrivateFileNewestFirst) {
  // Twenty more than the export holds. The newest 500 are then entries 519 down to 20, which also
  // pushes out whatever the environment logged while starting.
  for (int i = 0; i < 520; ++i)
    env_->eventLogStore()->append(
        EventLogItem::make(EventSeverity::info, "Test", "entry " + std::to_string(i)));
  Emissions<QString> exported(object_.get(), &HostEnvironmentObject::eventLogExported);
  object_->exportEventLog();
  ASSERT_TRUE(processEventsUntil([&] { return exported.values.size() == 1; }));
  const std::filesystem::path file = exported.values.front().toStdString();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), root_.path() / "runtime" / "exports");
  // Searching backwards from position 0 can match only at the start, so this asks whether the name
  // begins with the prefix.
  EXPECT_EQ(file.filename().string().rfind("host-event-log-", 0), 0u) << file;
  struct stat folder {};
  ASSERT_EQ(stat(file.parent_path().c_str(), &folder), 0);
  // The mask drops the file-type bits and keeps the permissions: read, write and enter for the
  // owner, nothing for group or others.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  std::ifstream in(file);
  const auto document = nlohmann::json::parse(in);
  const auto& items = document.at("items");
  ASSERT_EQ(items.size(), 500u);
  EXPECT_EQ(items.front().at("message"), "entry 519");
  EXPECT_EQ(items.back().at("message"), "entry 20");

  // Only a file directly in the export folder is revealed, and then its folder is opened.
  std::ofstream(root_.path() / "outside.json") << "{}";
  // The file outside really exists, so its refusal is due to where it lies and not to its absence.
  // The climbing path leads from the export folder two levels up to that same file, which a plain
  // comparison of path beginnings would let through.
  const std::vector<std::pair<const char*, std::filesystem::path>> refused = {
      {"outside the folder", root_.path() / "outside.json"},
      {"climbing out", file.parent_path() / ".." / ".." / "outside.json"},
      {"the folder itself", file.parent_path()},
      {"missing file", file.parent_path() / "host-event-log-missing.json"},
      {"empty", {}},
  };
  for (const auto& [name, path] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(object_->revealFile(QString::fromStdString(path.string())));
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(object_->revealFile(QString::fromStdString(file.string())));
  ASSERT_EQ(opened_.size(), 1u);
  // What is opened is the folder, not the exported file itself.
  EXPECT_EQ(opened_.front(),
            QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

// The desktop's opener for the export folder is a child of the host: it starts with the run
// limit the host was given, not the lower soft limit its real-time threads run under.
TEST_F(HostEnvironmentObjectTest, TheFolderOpenerStartsWithTheRunLimitTheHostWasGiven) {
  const auto bin = root_.path() / "bin";
  const auto out = root_.path() / "opener-limits";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\ncat /proc/$$/limits > '" << out.string()
                                  << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string()
                                  << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // Reads the limit while the scope object lives. The object needs a name: an unnamed one would be
  // destroyed at once, before the reading.
  const auto given = [] {
    const RealtimeRunLimit::ForChildren scope;
    return test::runLimitOf();
  };
  const auto exports = root_.path() / "runtime" / "opener-exports";
  std::filesystem::create_directories(exports);
  std::ofstream(exports / "host-event-log.json") << "{}";
  // Only our opener may be found, whatever desktop the machine runs.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string desktop =
      std::getenv("XDG_CURRENT_DESKTOP") ? std::getenv("XDG_CURRENT_DESKTOP") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");

  // The process may have lowered its limit already (a media thread got the real-time class);
  // else it is lowered here as that would, and put back afterwards.
  const bool lowerHere = test::runLimitOf() == given();
  if (lowerHere) {
    ASSERT_EQ(RealtimeRunLimit::lower(ThreadPriority::kRealtimeRunLimitMicroseconds, false), 0);
  }
  // Recorded to show that the process really ran under a different limit when the opener started;
  // with equal limits the final comparison would prove nothing.
  const bool lowered = test::runLimitOf() != given();
  // The openUrl replacement is left out on purpose here, so revealing the file goes through the
  // desktop's real way of opening a folder and finds the script on PATH.
  HostEnvironmentObjectOptions seams;
  seams.exportDirectory = exports;
  HostEnvironmentObject object(env_, std::move(seams));
  const bool opened =
      object.revealFile(QString::fromStdString((exports / "host-event-log.json").string()));
  // The limit and the environment variables are put back before any check on the result, because a
  // failing ASSERT leaves the test at once and would pass the changed state on to the tests after
  // it.
  if (lowerHere) RealtimeRunLimit::restore();
  setenv("PATH", path.c_str(), 1);
  if (!desktop.empty()) setenv("XDG_CURRENT_DESKTOP", desktop.c_str(), 1);

  EXPECT_TRUE(lowered);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(out); }))
      << "the opener did not run";  // a hang guard only
  std::ifstream file(out);
  const std::string limits{std::istreambuf_iterator<char>(file), {}};
  // The opener's recorded limit must equal the one read inside the ForChildren scope, not the
  // lowered one this process had at that moment.
  EXPECT_EQ(test::runLimitIn(limits), given());
}

TEST_F(HostEnvironmentObjectTest, NewViewModelsWorkOverTheEnvironmentsStores) {
  const TrustedPeer peer{Uuid::random(), "Living room TV", kFingerprint,
                         Date::now(),    std::nullopt,     false};
  env_->trustedPeerStore()->trustPeer(peer);
  env_->eventLogStore()->append(EventLogItem::make(EventSeverity::warning, "Test", "kept entry"));

  // The caller owns the new view model, hence the unique_ptr; the object just keeps pointing to it
  // while it lives, as the checks below and the last one show.
  std::unique_ptr<QObject> paired(object_->createPairedDevicesViewModel());
  std::unique_ptr<QObject> diagnostics(object_->createDiagnosticsViewModel());
  ASSERT_TRUE(qobject_cast<PairedDevicesViewModelQt*>(paired.get()));
  ASSERT_TRUE(qobject_cast<DiagnosticsViewModelQt*>(diagnostics.get()));
  EXPECT_EQ(object_->pairedDevicesViewModel(), paired.get());
  EXPECT_EQ(object_->diagnosticsViewModel(), diagnostics.get());

  // Called by name, the way QML does it, so the functions must be invokable and not merely public.
  // A failed call shows up as the waits below running out.
  QMetaObject::invokeMethod(paired.get(), "refresh");
  QMetaObject::invokeMethod(diagnostics.get(), "load");
  EXPECT_TRUE(processEventsUntil([&] {
    const auto peers = paired->property("trustedPeers").toList();
    return peers.size() == 1 && peers.front().toMap()["displayName"] == "Living room TV";
  }));
  EXPECT_TRUE(processEventsUntil([&] {
    const auto items = diagnostics->property("items").toList();
    return !items.isEmpty() && items.front().toMap()["message"] == "kept entry";
  }));
  paired.reset();
  // Once its owner has destroyed the view model, the object must answer null and not hand out a
  // pointer to something gone.
  EXPECT_EQ(object_->pairedDevicesViewModel(), nullptr);
}

TEST_F(HostEnvironmentObjectTest, TheApplicationGivesItsViewsOneEnvironmentObject) {
  // The application makes its own environment object over the same environment; it is not the
  // fixture's object_, so the test fetches it from the window's QML context.
  HostDesktopApplication desktop(HostDesktopSources::from(env_));
  QObject* given =
      desktop.mainWindow()->rootContext()->contextProperty("environment").value<QObject*>();
  auto* object = qobject_cast<HostEnvironmentObject*>(given);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(desktop.panel()->rootContext()->contextProperty("environment").value<QObject*>(),
            given);  // one engine, one object
  // Ready means that the window's QML was loaded and created without errors against the real
  // object.
  EXPECT_EQ(desktop.mainWindow()->status(), QQuickView::Ready);
  EXPECT_TRUE(processEventsUntil([&] { return object->phase() == "idle"; }));
}

// The compact card's hide is the window controller's hide: with the widget installed, the window
// the user opened goes away and is kept away again (the user's request is withdrawn).
TEST_F(HostEnvironmentObjectTest, TheViewsHideIsTheWindowControllersHide) {
  // Stored before the application is built, so that its window controller finds the widget
  // installed from the start.
  env_->settings()->set(HostWindowCloseBehaviorController::kWidgetInstalledKey, true);
  HostDesktopApplication desktop(HostDesktopSources::from(env_));
  auto* object = qobject_cast<HostEnvironmentObject*>(
      desktop.mainWindow()->rootContext()->contextProperty("environment").value<QObject*>());
  ASSERT_NE(object, nullptr);
  // Counts as the user asking for the window. Without it the widget setting would have the window
  // kept away, and there would be nothing to hide.
  desktop.reopen();
  ASSERT_TRUE(processEventsUntil([&] { return desktop.mainWindow()->isExposed(); }));
  ASSERT_TRUE(desktop.windowController().userRequestedShow());

  object->hideWindow();
  EXPECT_TRUE(processEventsUntil([&] { return !desktop.mainWindow()->isVisible(); }));
  // Hiding the window alone would satisfy the check above. These two tell it apart from the
  // controller's hide, which also forgets the user's request and so goes back to suppressing the
  // window.
  EXPECT_FALSE(desktop.windowController().userRequestedShow());
  EXPECT_TRUE(desktop.windowController().suppressWindow());
}

}  // namespace
}  // namespace norvane
