/*
 * Drives a permissions view model against a fake permission service, a settings store in a
 * temporary folder and an in-memory event log. A test puts rows, states or failures into the fake,
 * builds a model with make(), and passes one of its coroutines to run(), which finishes it on the
 * test thread. It then reads the result from the model, the stored settings, the fake's call list
 * or the log. Settings outlive a model, so building a second one on the same store acts as a new
 * launch. Stored keys must therefore be written before make().
 */
#include "host_app/shell/host_permissions_view_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/recorded_task.h"
#include "diagnostics/in_memory_event_log_store.h"

namespace norvane {
namespace {

using State = PermissionAuthorizationState;
using Kind = PermissionKind;
using VM = HostPermissionsViewModel;

// make() gives this value to the model as the identity of the running build. The other one is only
// ever written into settings, where it stands for something an earlier build stored.
const std::string kThisBuild = "build-b";
const std::string kOtherBuild = "build-a";

// Rows are required unless a test says otherwise, because a row that is not required neither
// blocks nor logs. Fields not set here keep their defaults, so whole rows can be compared with
// what the model returns.
FriendlyPermissionStatus row(Kind kind, State state, bool required = true) {
  FriendlyPermissionStatus status;
  status.kind = kind;
  status.title = VM::kindName(kind);
  status.authorizationState = state;
  status.isRequired = required;
  return status;
}

// Answers with the rows and states the test sets, fails where told to, and records its calls.
class FakePermissionService final : public PermissionServiceProtocol {
 public:
  asio::awaitable<std::vector<PermissionState>> currentStates() override {
    co_return std::vector<PermissionState>{};
  }
  // Leaves no entry in calls, so a refresh that only reads the rows keeps the list as it was.
  asio::awaitable<std::vector<FriendlyPermissionStatus>> friendlyStatuses() override {
    co_return rows;
  }
  // A kind missing from states gets the enum's zero value through operator[], so tests that reach
  // this call set the state first.
  asio::awaitable<PermissionState> refreshState(Kind kind) override {
    calls.push_back("refresh");
    co_return PermissionState{kind, states[kind], std::nullopt};
  }
  // The call is recorded before the failure is thrown, so a refused request still shows up in
  // calls. A granted answer changes neither states nor rows.
  asio::awaitable<PermissionState> requestPermission(Kind kind) override {
    calls.push_back("request");
    if (requestFailure) throw std::runtime_error(*requestFailure);
    co_return PermissionState{kind, State::granted, std::nullopt};
  }
  asio::awaitable<void> openSettings(Kind) override {
    calls.push_back("open");
    if (openFailure) throw std::runtime_error(*openFailure);
    co_return;
  }

  std::vector<FriendlyPermissionStatus> rows;
  std::map<Kind, State> states;
  // Empty means the call succeeds. Otherwise the text becomes the exception's message, which tests
  // expect to find again in lastErrorMessage() and in the log.
  std::optional<std::string> requestFailure;
  std::optional<std::string> openFailure;
  // Calls in the order they were made. The fake is shared by the models of one test, so loops that
  // compare the list clear it for each case.
  std::vector<std::string> calls;
};

// The part of a log item that tests compare. The defaulted equality lets whole vectors of events
// be checked at once.
struct Event {
  EventSeverity severity;
  std::string message;
  bool operator==(const Event&) const = default;
};

// Lets GoogleTest print readable events when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of Event.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << rawValue(e.severity) << ": " << e.message;
}

class HostPermissionsViewModelTest : public ::testing::Test {
 protected:
  // Throws because ASSERT macros cannot be used in a constructor. mkdtemp replaces the X
  // characters in place, so the pattern must be a writable array, and the store can be created
  // only once the folder exists.
  HostPermissionsViewModelTest() {
    char pattern[] = "/tmp/norvane-permissions-vm-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    settings_ = std::make_shared<HostSettingsStore>(folder_);
  }
  ~HostPermissionsViewModelTest() override { std::filesystem::remove_all(folder_); }

  // Takes whatever settings_ points to at this moment, so a test that swaps the store must do so
  // before calling this.
  std::unique_ptr<VM> make() {
    return std::make_unique<VM>(settings_, service_, log_, [] { return kThisBuild; });
  }
  // The executor is in manual mode, so nothing happens until poll() runs the work on this thread.
  // The fake never waits for a timer or another thread, so work that is still unfinished
  // afterwards fails the test instead of hanging it. A failed ASSERT leaves only this helper, and
  // the calling test continues.
  void run(asio::awaitable<void> work) {
    auto task = RecordedTask<void>::start(main_.executor(), std::move(work));
    main_.poll();
    ASSERT_TRUE(task.isDone());
    task.get();
  }
  // Everything logged since the last call, oldest first; checks the fields every item shares.
  std::vector<Event> newEvents() {
    // Items come newest first, hence the reverse walk. With seen_ at 2 and three items, it skips
    // the two oldest and returns just the newest. This counting holds while a test logs no more
    // than the 1000 items asked for here, since seen_ is a position counted from the oldest one.
    auto items = log_->recentItems(1000);
    std::vector<Event> events;
    for (auto it = items.rbegin() + static_cast<std::ptrdiff_t>(seen_); it != items.rend(); ++it) {
      EXPECT_EQ(it->category, "Permissions");
      EXPECT_TRUE(it->metadata.empty());
      events.push_back({it->severity, it->message});
    }
    seen_ = items.size();
    return events;
  }

  MainExecutor main_{MainExecutor::Mode::manual};
  std::filesystem::path folder_;
  std::shared_ptr<HostSettingsStore> settings_;
  std::shared_ptr<FakePermissionService> service_ = std::make_shared<FakePermissionService>();
  std::shared_ptr<InMemoryEventLogStore> log_ = std::make_shared<InMemoryEventLogStore>(1000);
  std::size_t seen_ = 0;
};

// Checks the three things a refresh derives from the rows: the blocker list in row order, the
// summary text, and the stored identity of the build that had its permissions granted.
TEST_F(HostPermissionsViewModelTest, BlockersSummaryAndGrantedIdentityFollowTheRows) {
  struct Case {
    const char* name;
    std::vector<FriendlyPermissionStatus> rows;
    std::string summary;
    std::vector<Kind> blockers;
  };
  // For the dashboard, only a required row in the denied state blocks. Restricted, not determined
  // and unknown still read as "Ready", although the log test below expects warnings for such
  // states.
  const std::vector<Case> cases = {
      {"no rows", {}, "Checking", {}},
      {"all granted",
       {row(Kind::screenRecording, State::granted), row(Kind::accessibility, State::granted)},
       "Ready",
       {}},
      {"one denied",
       {row(Kind::screenRecording, State::denied), row(Kind::accessibility, State::granted)},
       "1 blocker",
       {Kind::screenRecording}},
      {"two denied",
       {row(Kind::screenRecording, State::denied), row(Kind::accessibility, State::denied)},
       "2 blockers",
       {Kind::screenRecording, Kind::accessibility}},
      {"three denied",
       {row(Kind::screenRecording, State::denied), row(Kind::accessibility, State::denied),
        row(Kind::microphone, State::denied)},
       "3 blockers",
       {Kind::screenRecording, Kind::accessibility, Kind::microphone}},
      {"restricted, not determined, unknown",
       {row(Kind::screenRecording, State::restricted),
        row(Kind::accessibility, State::notDetermined), row(Kind::microphone, State::unknown)},
       "Ready",
       {}},
      {"denied but not required",
       {row(Kind::screenRecording, State::granted), row(Kind::localNetwork, State::denied, false)},
       "Ready",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty store. Otherwise the identity stored by "all granted" would
    // still be there in "one denied", which expects none.
    std::filesystem::remove(folder_ / HostSettingsStore::kFileName);
    settings_ = std::make_shared<HostSettingsStore>(folder_);
    service_->rows = c.rows;
    auto model = make();
    // The service already has its rows, but the model has not read them yet, so it cannot claim to
    // be ready.
    EXPECT_EQ(model->dashboardSummary(), "Checking");
    run(model->refresh(true));
    EXPECT_EQ(model->statuses(), c.rows);
    EXPECT_EQ(model->dashboardSummary(), c.summary);
    std::vector<Kind> blockers;
    for (const auto& b : model->blockers()) blockers.push_back(b.kind);
    EXPECT_EQ(blockers, c.blockers);
    // Rows and nothing blocking: this build is the one the permissions were granted to.
    const bool ready = !c.rows.empty() && c.blockers.empty();
    // With no rows there are no blockers either, yet nothing may be stored, because an empty list
    // does not show that anything was granted.
    EXPECT_EQ(settings_->string(VM::kLastGrantedCodeIdentityKey),
              ready ? std::optional<std::string>(kThisBuild) : std::nullopt);
  }
}

// One model lives through all the steps, because each refresh is judged against the states seen in
// the one before.
TEST_F(HostPermissionsViewModelTest, LogsFirstSightingsAndChangesOfRequiredPermissionsOnly) {
  auto model = make();
  const Event blocking{EventSeverity::warning,
                       "Display access (X server) is blocking host readiness"};
  const Event recovered{EventSeverity::info, "Display access (X server) recovered"};
  struct Step {
    State screenRecording;
    State accessibility;  // granted from the start: logs only once it leaves granted
    std::vector<Event> expected;
  };
  // A change between two states that are not granted warns again, as from not determined to
  // denied, while a repeated state logs nothing. Accessibility is granted at its first sighting
  // and so stays silent until the last step, where both rows warn in row order.
  const std::vector<Step> steps = {
      {State::notDetermined, State::granted, {blocking}},
      {State::notDetermined, State::granted, {}},
      {State::denied, State::granted, {blocking}},
      {State::granted, State::granted, {recovered}},
      {State::granted, State::granted, {}},
      {State::restricted,
       State::unknown,
       {blocking, {EventSeverity::warning, "XTest input is blocking host readiness"}}},
  };
  int index = 0;
  for (const auto& step : steps) {
    // The increment happens here, before the parity test below, so the microphone row is denied in
    // the first refresh, granted in the second, and so on. Its state changes every time without an
    // event.
    SCOPED_TRACE("refresh " + std::to_string(index++));
    // A row that is not required never logs, whatever it does.
    service_->rows = {row(Kind::screenRecording, step.screenRecording),
                      row(Kind::microphone, index % 2 ? State::denied : State::granted, false),
                      row(Kind::accessibility, step.accessibility)};
    run(model->refresh(false));
    EXPECT_EQ(newEvents(), step.expected);
  }
}

TEST_F(HostPermissionsViewModelTest, RefreshFlagsAreSetAroundTheRefreshWhateverItsArgument) {
  auto model = make();
  // Leaves an error message behind for the first refresh to clear, and puts the single "open" into
  // calls that is checked below.
  service_->openFailure = "no desktop";
  run(model->openSettings(Kind::microphone));
  ASSERT_EQ(model->lastErrorMessage(), "no desktop");
  service_->rows = {row(Kind::screenRecording, State::denied)};

  for (bool prompt : {true, false}) {
    SCOPED_TRACE(prompt);
    // Taken before the refresh, because run() completes the whole refresh at once. The sequence
    // starts with the current value, which gives false, then true during the refresh, then false.
    auto refreshing = model->isRefreshingUpdates();
    run(model->refresh(prompt));
    std::vector<bool> seen;
    while (auto value = refreshing.tryNext()) seen.push_back(*value);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(model->lastErrorMessage(), std::nullopt);
    EXPECT_EQ(model->dashboardSummary(), "1 blocker");
    EXPECT_TRUE(service_->calls == std::vector<std::string>{"open"});  // never asks the system
  }
}

// The stored identity of the last granted build decides first. Only without one does the prompting
// build count, and the old flag counts only when no prompting build is stored either.
TEST_F(HostPermissionsViewModelTest, ResetByUpdateNeedsABlockerAndAnotherBuildsIdentity) {
  struct Case {
    const char* name;
    std::optional<std::string> promptIdentity;
    std::optional<bool> didRequestScreenRecording;
    std::optional<std::string> grantedIdentity;
    bool blocker;
    bool expected;
  };
  // For example, a grant to this build gives false even though another build prompted, and a
  // prompt by this build gives false even though the old flag is true.
  const std::vector<Case> cases = {
      {"no blocker, other builds everywhere", kOtherBuild, true, kOtherBuild, false, false},
      {"blocker, nothing stored", std::nullopt, std::nullopt, std::nullopt, true, false},
      {"granted to this build, prompted by another", kOtherBuild, std::nullopt, kThisBuild, true,
       false},
      {"granted to another build", std::nullopt, std::nullopt, kOtherBuild, true, true},
      {"prompted by another build", kOtherBuild, std::nullopt, std::nullopt, true, true},
      {"prompted by this build", kThisBuild, true, std::nullopt, true, false},
      {"only the old screen-recording flag", std::nullopt, true, std::nullopt, true, true},
      {"old flag false", std::nullopt, false, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder_ / HostSettingsStore::kFileName);
    settings_ = std::make_shared<HostSettingsStore>(folder_);
    // Absent values leave their key unset, which differs from storing false. All keys are written
    // before make(), since the model settles the question of an earlier prompt when it is
    // constructed.
    if (c.promptIdentity) settings_->set(VM::kLastPromptCodeIdentityKey, *c.promptIdentity);
    if (c.didRequestScreenRecording)
      settings_->set(VM::kDidRequestScreenRecordingKey, *c.didRequestScreenRecording);
    if (c.grantedIdentity) settings_->set(VM::kLastGrantedCodeIdentityKey, *c.grantedIdentity);
    service_->rows = {row(Kind::screenRecording, c.blocker ? State::denied : State::granted)};
    auto model = make();
    run(model->refresh(false));
    EXPECT_EQ(model->permissionsResetByUpdate(), c.expected);
  }
}

TEST_F(HostPermissionsViewModelTest, PromptedForEarlierBuildIsDecidedOnceAtConstruction) {
  settings_->set(VM::kDidRequestScreenRecordingKey, true);
  service_->rows = {row(Kind::screenRecording, State::denied)};
  // Not being granted makes openSettings() go through a request, and that is what stores the
  // prompting build.
  service_->states[Kind::screenRecording] = State::denied;
  auto model = make();
  run(model->refresh(false));
  run(model->openSettings(Kind::screenRecording));  // stores this build as the prompting one
  EXPECT_EQ(settings_->string(VM::kLastPromptCodeIdentityKey), kThisBuild);
  // The store now names this build, but the model keeps the answer it reached at construction from
  // the old flag, so the hint does not vanish while the user is acting on it.
  EXPECT_TRUE(model->permissionsResetByUpdate());
  EXPECT_FALSE(make()->permissionsResetByUpdate());  // a new launch reads the stored key
}

// Screen recording and accessibility have their state reread first, and a request follows only if
// it is not granted. The prompting build is stored along with that request, so an already granted
// permission leaves the key unset.
TEST_F(HostPermissionsViewModelTest, OpenSettingsAsksTheSystemOnlyForScreenAndInputWhenNotGranted) {
  struct Case {
    Kind kind;
    State state;
    std::vector<std::string> calls;
    bool promptStored;
    std::string opened;
  };
  const std::vector<Case> cases = {
      {Kind::localNetwork, State::denied, {"open"}, false, "Opened settings for Local Network"},
      {Kind::microphone, State::notDetermined, {"open"}, false, "Opened settings for Microphone"},
      {Kind::screenRecording,
       State::granted,
       {"refresh", "open"},
       false,
       "Opened settings for Display access (X server)"},
      {Kind::screenRecording,
       State::denied,
       {"refresh", "request", "open"},
       true,
       "Opened settings for Display access (X server)"},
      {Kind::accessibility,
       State::notDetermined,
       {"refresh", "request", "open"},
       true,
       "Opened settings for XTest input"},
      {Kind::accessibility,
       State::granted,
       {"refresh", "open"},
       false,
       "Opened settings for XTest input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened + " from " + std::string(rawValue(c.state)));
    std::filesystem::remove(folder_ / HostSettingsStore::kFileName);
    // A fresh store keeps a prompting build saved by one case from showing up in the next, which
    // may expect none.
    settings_ = std::make_shared<HostSettingsStore>(folder_);
    service_->calls.clear();
    service_->states[c.kind] = c.state;
    auto model = make();
    run(model->openSettings(c.kind));
    EXPECT_EQ(service_->calls, c.calls);
    EXPECT_EQ(settings_->string(VM::kLastPromptCodeIdentityKey),
              c.promptStored ? std::optional<std::string>(kThisBuild) : std::nullopt);
    EXPECT_EQ(newEvents(), (std::vector<Event>{{EventSeverity::info, c.opened}}));
    EXPECT_EQ(model->lastErrorMessage(), std::nullopt);
    EXPECT_TRUE(model->statuses().empty());  // Settings requests do not reread the rows
  }
}

// A failed request ends the attempt before settings are opened, so "open" is missing from its
// calls.
TEST_F(HostPermissionsViewModelTest, FailedRequestOrOpeningIsShownAndLoggedNotThrown) {
  struct Case {
    const char* name;
    Kind kind;
    bool requestFails;
    std::vector<std::string> calls;
    std::string event;
  };
  const std::vector<Case> cases = {
      {"request fails: Settings not opened",
       Kind::screenRecording,
       true,
       {"refresh", "request"},
       "Could not open settings for Display access (X server): request refused"},
      {"opening fails",
       Kind::microphone,
       false,
       {"open"},
       "Could not open settings for Microphone: no desktop session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->calls.clear();
    service_->states[c.kind] = State::denied;
    // Exactly one of the two failures is set in each case, so the message shows which step it came
    // from.
    service_->requestFailure =
        c.requestFails ? std::optional<std::string>("request refused") : std::nullopt;
    service_->openFailure =
        c.requestFails ? std::nullopt : std::optional<std::string>("no desktop session");
    auto model = make();
    run(model->openSettings(c.kind));
    EXPECT_EQ(service_->calls, c.calls);
    // The store is deliberately the same for both cases: neither may leave a prompting build
    // behind, not even the one whose request was made and refused.
    EXPECT_EQ(settings_->string(VM::kLastPromptCodeIdentityKey), std::nullopt);
    // The model shows the bare exception text, while the log entry puts the permission's name in
    // front of it.
    EXPECT_EQ(model->lastErrorMessage(), c.requestFails ? "request refused" : "no desktop session");
    EXPECT_EQ(newEvents(), (std::vector<Event>{{EventSeverity::error, c.event}}));
  }
}

}  // namespace
}  // namespace norvane
