/*
 * Tests the permission service against a scripted platform, and the X11 platform against real
 * processes and an unreachable display. In most service tests a test sets the fake's answers, runs
 * a service coroutine to its end on the hand-pumped main executor, then compares the returned
 * states, the time stamped on them and the fake's call counts. Probes run on a pool thread while
 * the test's own thread acts as the main thread, so what the two share is atomic or locked. The
 * remaining tests call the decision table, the row texts and the interface's defaults directly.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../support/eventually.h"
#include "../support/lowered_run_limit.h"
#include "async/executors.h"
#include "async/timer_source.h"
#include "permissions/linux/x11_permission_platform.h"
#include "permissions/permission_service.h"
#include "test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::ScratchDir;
using State = PermissionAuthorizationState;
using Kind = PermissionKind;
namespace fs = std::filesystem;

// Answers set by the test; counts what the service asked for and on which thread.
class FakePlatform : public PermissionPlatform {
 public:
  // The answers are atomic because a test writes them on its own thread and the probes read them
  // on the pool thread.
  std::atomic<bool> screen{true};
  std::atomic<bool> trusted{true};
  std::atomic<bool> noInputExtension{false};
  // Not atomic, so a test replaces it before it starts a request. It runs on the thread that makes
  // the query and may block there, which is how a hanging query is played.
  std::function<std::optional<int>()> displays = [] { return 1; };
  std::atomic<int> preflights{0}, trustChecks{0}, queries{0}, screenPrompts{0}, trustPrompts{0},
      activations{0};
  // Guards the lists below while calls add to them. Tests read the lists without the lock, after
  // the request that filled them has finished.
  std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<std::thread::id> probeThreads, mainThreadCalls;

  bool screenCapturePreflight() override {
    record(probeThreads);
    ++preflights;
    return screen;
  }
  bool isAccessibilityTrusted() override {
    ++trustChecks;
    return trusted;
  }
  bool lacksInputExtension() override { return noInputExtension; }
  std::optional<int> shareableDisplayCount() override {
    ++queries;
    return displays();
  }
  void requestScreenCaptureAccess() override { ++screenPrompts; }
  void requestAccessibilityTrust() override { ++trustPrompts; }
  void activateApplication() override {
    record(mainThreadCalls);
    ++activations;
  }
  void openURL(const std::string& url) override {
    // record takes and releases the mutex itself, so it has to come before the guard below:
    // std::mutex is not recursive, and calling it with the lock held would deadlock.
    record(mainThreadCalls);
    std::lock_guard guard(mutex);
    urls.push_back(url);
  }

 private:
  // Notes the calling thread, which tells a test on which executor the service made the call.
  void record(std::vector<std::thread::id>& where) {
    std::lock_guard guard(mutex);
    where.push_back(std::this_thread::get_id());
  }
};

// The service on a manual main executor in virtual time, with its probes on a real pool thread.
struct Harness {
  // The order of the members matters: each is built after those it uses (timers needs main's
  // context) and destroyed before them.
  ScratchDir help;
  MainExecutor main{MainExecutor::Mode::manual};
  VirtualTimerSource timers{main.context()};
  IoPool background{1, "permission-probes"};
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  OsPromptRegistry prompts;
  // The time the service stamps on its states, read anew at each call through the lambda in the
  // constructor. It is separate from the virtual timers: advancing those does not move it, so a
  // test changes it by hand.
  double clock = 777;

  // The service keeps a lambda that captures this, so a Harness has to stay where it was built.
  explicit Harness(bool sandboxed = false)
      : service(TovrickRuntimePolicy{sandboxed},
                PermissionServiceContext{platform, &timers, main.executor(), background.executor(),
                                         help.path(), &prompts, [this] { return Date{clock}; }}) {
    // Gives each kind a help page, so that openSettings has something to open unless a test
    // removes it.
    for (auto kind : allCases<Kind>())
      test::writeText(help / TovrickPermissionService::helpFileName(kind), "help");
  }

  // Declared last so that it is built after everything its context points to and destroyed first.
  TovrickPermissionService service;

  // Pumps the main executor until the coroutine is done (virtual time stands still).
  template <class T>
  T finish(std::future<T> f) {
    // Alternates between running the ready main-thread work here and sleeping 1 ms, which gives
    // the pool thread time to post its result back. At most 5000 rounds, so about five seconds or
    // a little more, keep a stuck coroutine from looping for ever.
    for (int i = 0; i < 5000 && f.wait_for(0s) != std::future_status::ready; ++i) {
      timers.runReady();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(test::becomesReady(f));
    return f.get();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    return finish(main.spawn(std::move(work)));
  }
  void run(asio::awaitable<void> work) {
    // Wraps the work in a coroutine that returns 0, so it takes the same path through finish as
    // work with a value. The work is a parameter and not a capture because a coroutine keeps its
    // parameters in its own frame, but reaches captures through the lambda object, which may be
    // gone by then.
    finish(main.spawn([](asio::awaitable<void> w) -> asio::awaitable<int> {
      co_await std::move(w);
      co_return 0;
    }(std::move(work))));
  }
};

// The default time equals the starting clock of Harness, so comparing with this value also checks
// the time the service stamped.
PermissionState st(Kind kind, State state, double at = 777) {
  return PermissionState{kind, state, Date{at}};
}

// The rules behind the rows: a grant from either signal wins, even over an empty display list.
// Without a grant, an empty list denies. An error decides only together with a denied preflight.
// The time-out turns what is still open into denied if the preflight was denied, and into unknown
// otherwise.
TEST(ScreenRecordingPermissionResolver, DecisionTable) {
  using R = ScreenRecordingPermissionResolver;
  using P = R::PreflightSignal;
  using S = R::ShareableContentSignal;
  struct Case {
    std::optional<P> preflight;
    std::optional<S> content;
    bool timedOut;
    // No value means undecided, so the caller has to keep waiting. For example, an error with no
    // preflight stays undecided, and the same pair becomes unknown once timedOut is true.
    std::optional<State> expected;
  } cases[] = {
      {std::nullopt, std::nullopt, false, std::nullopt},
      {std::nullopt, S::error, false, std::nullopt},
      {P::denied, S::error, false, State::denied},
      {std::nullopt, std::nullopt, true, State::unknown},
      {P::denied, std::nullopt, true, State::denied},
      {P::denied, S::granted, false, State::granted},
      {std::nullopt, S::deniedEmptyDisplays, true, State::denied},
      {P::granted, S::deniedEmptyDisplays, false, State::granted},
      {P::granted, std::nullopt, false, State::granted},
      {P::denied, std::nullopt, false, std::nullopt},
      {std::nullopt, S::error, true, State::unknown},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Names the row by its index, as the cases have no names of their own.
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    EXPECT_EQ(R::resolve(c.preflight, c.content, c.timedOut), c.expected);
  }
}

// A denied preflight settles the matter by itself: the display query is not started and no
// time-out is left armed.
TEST(TovrickPermissionService, ScreenRecordingPreflightDeniedAnswersAtOnce) {
  Harness h;
  h.platform->screen = false;
  EXPECT_EQ(h.run(h.service.refreshState(Kind::screenRecording)),
            st(Kind::screenRecording, State::denied));
  EXPECT_EQ(h.platform->queries, 0);
  EXPECT_EQ(h.timers.pendingCount(), 0u);
  // The probe ran off the main thread.
  ASSERT_EQ(h.platform->probeThreads.size(), 1u);
  EXPECT_NE(h.platform->probeThreads[0], std::this_thread::get_id());
}

// The preflight says yes here (the fake's default), and that grant stands whether the query
// reports two displays, none or a failure. The query is still made once.
TEST(TovrickPermissionService, ScreenRecordingIsGrantedWhenTheQueryAnswersWhateverItSays) {
  for (auto displays : {std::optional<int>(2), std::optional<int>(0), std::optional<int>()}) {
    Harness h;
    h.platform->displays = [displays] { return displays; };
    EXPECT_EQ(h.run(h.service.refreshState(Kind::screenRecording)),
              st(Kind::screenRecording, State::granted));
    EXPECT_EQ(h.platform->queries, 1);
    EXPECT_EQ(h.timers.pendingCount(), 0u);  // the time-out is disarmed once the query answered
  }
}

TEST(TovrickPermissionService, AHangingQueryIsAnsweredByTheTimeOut) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the only pool thread until release is set, so just the time-out can finish the request.
  h.platform->displays = [released] {
    released.wait();
    return std::optional<int>(1);
  };
  // Spawned without finish, which would wait for a result that cannot come before the test moves
  // the virtual time.
  auto result = h.main.spawn(h.service.refreshState(Kind::screenRecording));
  // Pumps until the service has armed its time-out. The preflight must first come back from the
  // pool thread, and time advanced before the timer exists would not count towards it.
  for (int i = 0; i < 5000 && h.timers.pendingCount() == 0; ++i) {
    h.timers.runReady();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(h.timers.pendingCount(), 1u);
  // Changed while the request is under way, to show that the state carries the time of the answer
  // (800) and not that of the request (777).
  h.clock = 800;
  // The two steps add up to 5000 ms: at 4900 the request is still open, and the last 100 fire the
  // timer.
  h.timers.advance(4900ms);
  EXPECT_TRUE(test::staysPending(result));
  h.timers.advance(100ms);
  ASSERT_TRUE(test::becomesReady(result));
  // The preflight's grant is what remains when the query gives nothing, so the time-out yields
  // granted rather than unknown.
  EXPECT_EQ(result.get(), st(Kind::screenRecording, State::granted, 800));
  // Frees the pool thread before the harness goes. If an ASSERT returns early, the promise is
  // destroyed before h because it was declared later, and that ends the wait too.
  release.set_value();
}

// A sandboxed policy leaves accessibility out altogether: one state, one row, and the platform is
// not asked about trust. Without the sandbox both kinds are listed, screen recording first.
TEST(TovrickPermissionService, CurrentStatesAndRowsFollowThePolicy) {
  struct Case {
    bool sandboxed;
    bool screen;
    bool trusted;
    std::vector<PermissionState> states;
    std::vector<std::pair<std::string, State>> rows;  // summary and state
  } cases[] = {
      {false,
       true,
       true,
       {st(Kind::screenRecording, State::granted), st(Kind::accessibility, State::granted)},
       {{"Ready", State::granted}, {"Ready", State::granted}}},
      {false,
       false,
       false,
       {st(Kind::screenRecording, State::denied), st(Kind::accessibility, State::denied)},
       {{"Needs approval", State::denied}, {"Needs approval", State::denied}}},
      {true, true, true, {st(Kind::screenRecording, State::granted)}, {{"Ready", State::granted}}},
      {true,
       false,
       true,
       {st(Kind::screenRecording, State::denied)},
       {{"Needs approval", State::denied}}},
  };
  for (const auto& c : cases) {
    // Three digits name the case: the last one, sandboxed with no screen access but trusted, reads
    // 101.
    SCOPED_TRACE(std::to_string(c.sandboxed) + std::to_string(c.screen) +
                 std::to_string(c.trusted));
    Harness h(c.sandboxed);
    h.platform->screen = c.screen;
    h.platform->trusted = c.trusted;
    EXPECT_EQ(h.run(h.service.currentStates()), c.states);
    auto rows = h.run(h.service.friendlyStatuses());
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Rows have a fixed order, so the position alone tells the kind.
      EXPECT_EQ(rows[i].kind, i == 0 ? Kind::screenRecording : Kind::accessibility);
      EXPECT_EQ(rows[i].summary, c.rows[i].first);
      EXPECT_EQ(rows[i].authorizationState, c.rows[i].second);
      EXPECT_EQ(rows[i].isGranted(), c.rows[i].second == State::granted);
      EXPECT_TRUE(rows[i].isRequired);
    }
    if (c.sandboxed) {
      EXPECT_EQ(h.platform->trustChecks, 0);
    }
  }
}

TEST(TovrickPermissionService, ServiceRowTexts) {
  // The first argument is the state of the screen permission, the second whether input is trusted,
  // and the optional third whether the display lacks XTEST.
  auto rows = hostFriendlyStatuses(State::denied, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            (FriendlyPermissionStatus{
                Kind::screenRecording, "Display access (X server)", "Needs approval",
                "Needed so the host can reach your X display and grab it with MIT-SHM for the "
                "remote stream. If it is blocked, quit Norvane Host and start it again from inside "
                "your desktop session, where DISPLAY and XAUTHORITY lead to the display.",
                State::denied, true, "Open Help"}));
  EXPECT_EQ(rows[1],
            (FriendlyPermissionStatus{
                Kind::accessibility, "XTest input", "Needs approval",
                "Needed so trusted clients can control the pointer, keyboard, and shortcuts "
                "through the X server's XTEST extension. If it is blocked, the X server runs "
                "without XTEST: enable the extension and restart the server.",
                State::denied, true, "Open Help"}));
  // XTest missing from a display that answers: nothing to approve and nothing a button opens
  // could fix, and the row says so; it still blocks, as the session does.
  EXPECT_EQ(hostFriendlyStatuses(State::granted, false, true)[1],
            (FriendlyPermissionStatus{
                Kind::accessibility, "XTest input", "Not available on this display",
                "This X server runs without the XTEST extension, which passes a client's pointer "
                "and keyboard on, so sessions are refused. The host cannot add it: start the X "
                "server with XTEST (it is on unless disabled).",
                State::denied, true, ""}));
  // Trust outweighs the missing extension: the third argument changes the row only while the
  // second is false.
  EXPECT_EQ(hostFriendlyStatuses(State::granted, true, true)[1].summary, "Ready");
  // Each of these states has a summary of its own instead of falling under the wording for a
  // denial. No trust answer is given, as only the screen row is read.
  EXPECT_EQ(hostFriendlyStatuses(State::restricted, std::nullopt)[0].summary, "Restricted");
  EXPECT_EQ(hostFriendlyStatuses(State::unknown, std::nullopt)[0].summary, "Needs checking");
  EXPECT_EQ(hostFriendlyStatuses(State::notDetermined, std::nullopt)[0].summary, "Not requested");
}

// The service asks the display why XTest input is missing only when it is: a display without the
// extension gets the row that offers no fix, while the session still counts it as denied.
TEST(TovrickPermissionService, XTestMissingFromTheDisplayIsNotAvailableThere) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no XTEST on the display" : "display not reached");
    Harness h;
    // Trust is refused in both passes, so the differing summary and button can come only from the
    // answer about the extension.
    h.platform->trusted = false;
    h.platform->noInputExtension = missing;
    const auto rows = h.run(h.service.friendlyStatuses());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].summary, missing ? "Not available on this display" : "Needs approval");
    EXPECT_EQ(rows[1].settingsButtonTitle, missing ? "" : "Open Help");
    EXPECT_EQ(rows[1].authorizationState, State::denied);
    EXPECT_EQ(h.run(h.service.currentStates())[1].authorizationState, State::denied);
  }
}

TEST(TovrickPermissionService, ScreenRecordingPromptsOncePerProcessAndOnlyWhileMissing) {
  Harness h;
  h.platform->screen = true;
  EXPECT_EQ(h.run(h.service.requestPermission(Kind::screenRecording)).authorizationState,
            State::granted);
  EXPECT_FALSE(h.prompts.hasPrompted(Kind::screenRecording));  // granted: no claim spent

  // The earlier grant left the once-only record unused, so this first request made while access is
  // missing may still prompt.
  h.platform->screen = false;  // the user revoked it
  EXPECT_EQ(h.run(h.service.requestPermission(Kind::screenRecording)).authorizationState,
            State::denied);
  EXPECT_EQ(h.platform->activations, 1);
  EXPECT_EQ(h.platform->screenPrompts, 1);
  ASSERT_EQ(h.platform->mainThreadCalls.size(), 1u);
  // Activation has to go through the main executor, which this thread pumps, although the probe
  // before it ran on the pool.
  EXPECT_EQ(h.platform->mainThreadCalls[0], std::this_thread::get_id());

  EXPECT_EQ(h.run(h.service.requestPermission(Kind::screenRecording)).authorizationState,
            State::denied);
  // The second refused request reports the same state, but the counts stay at 1 because the claim
  // was spent by the first.
  EXPECT_EQ(h.platform->activations, 1);
  EXPECT_EQ(h.platform->screenPrompts, 1);

  // The record is per process: another service instance sharing it does not prompt again.
  TovrickPermissionService other(
      TovrickRuntimePolicy{false},
      PermissionServiceContext{h.platform, &h.timers, h.main.executor(), h.background.executor(),
                               std::nullopt, &h.prompts});
  // Only the prompt count is checked: this instance was given no test clock, so the time in its
  // state cannot be predicted.
  h.run(other.requestPermission(Kind::screenRecording));
  EXPECT_EQ(h.platform->screenPrompts, 1);
}

TEST(TovrickPermissionService, AccessibilityRequests) {
  struct Case {
    const char* name;
    bool sandboxed;
    bool trusted;
    State expected;
    // Prompts expected in total after both requests of the loop below, not after each one.
    int prompts;
  } cases[] = {
      {"sandboxed: restricted, no claim", true, false, State::restricted, 0},
      {"trusted: no claim", false, true, State::granted, 0},
      {"missing: one prompt", false, false, State::denied, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.sandboxed);
    h.platform->trusted = c.trusted;
    // Asks twice so that the third case proves the limit: two denied requests, one prompt.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(h.run(h.service.requestPermission(Kind::accessibility)),
                st(Kind::accessibility, c.expected));
    }
    EXPECT_EQ(h.platform->trustPrompts, c.prompts);
    EXPECT_EQ(h.prompts.hasPrompted(Kind::accessibility), c.prompts > 0);
    // The synchronous form must agree with the coroutine, and it answers without the main executor
    // being pumped.
    EXPECT_EQ(h.service.refreshStateSync(Kind::accessibility), st(Kind::accessibility, c.expected));
  }
}

TEST(TovrickPermissionService, LocalNetworkAndMicrophoneAreUnknownAndNeverPrompt) {
  Harness h;
  for (auto kind : {Kind::localNetwork, Kind::microphone}) {
    // Moves the clock for each kind, to 778 and then 779, so a state kept from the previous round
    // would not match.
    h.clock += 1;
    EXPECT_EQ(h.run(h.service.refreshState(kind)), st(kind, State::unknown, h.clock));
    EXPECT_EQ(h.run(h.service.requestPermission(kind)), st(kind, State::unknown, h.clock));
    EXPECT_FALSE(h.prompts.hasPrompted(kind));
  }
  // These kinds are answered without asking the platform: no screen or trust probe was made and
  // the application was not brought forward.
  EXPECT_EQ(h.platform->preflights + h.platform->trustChecks + h.platform->activations, 0);
}

TEST(TovrickPermissionService, OpenSettingsShowsTheHelpPageOfTheKind) {
  for (bool sandboxed : {false, true}) {
    Harness h(sandboxed);
    for (auto kind : allCases<Kind>()) h.run(h.service.openSettings(kind));
    std::vector<std::string> expected;
    for (auto kind : allCases<Kind>()) {
      if (sandboxed && kind == Kind::accessibility)
        continue;  // a sandboxed build opens nothing for it
      // The path is joined unescaped, which matches the service's URL only as long as the scratch
      // directory's path holds nothing that needs escaping.
      expected.push_back("file://" +
                         (h.help / TovrickPermissionService::helpFileName(kind)).string());
    }
    // Compares the order too, so the pages must be opened one by one in the order of the requests.
    EXPECT_EQ(h.platform->urls, expected);
    for (auto id : h.platform->mainThreadCalls) EXPECT_EQ(id, std::this_thread::get_id());
  }

  Harness h;
  fs::remove(h.help / "microphone.html");
  h.run(h.service.openSettings(Kind::microphone));  // no page installed: nothing to open
  EXPECT_TRUE(h.platform->urls.empty());
}

TEST(TovrickPermissionService, HelpPageURLsAreEscaped) {
  ScratchDir dir;
  // The name holds characters that would break a URL if left as they are: a space, a percent sign
  // that would begin an escape, and a hash that would begin a fragment. They become %20, %25 and
  // %23, while the slashes between directories stay.
  fs::create_directories(dir / "a b%#");
  test::writeText(dir / "a b%#" / "accessibility.html", "help");
  // Building the URL needs neither platform, timers nor executors, so the context carries just the
  // help directory.
  TovrickPermissionService service(
      TovrickRuntimePolicy{false},
      PermissionServiceContext{nullptr, nullptr, {}, {}, dir / "a b%#"});
  EXPECT_EQ(service.settingsURL(Kind::accessibility),
            "file://" + dir.path().string() + "/a%20b%25%23/accessibility.html");
}

TEST(TovrickPermissionService, ShippedHelpPagesCoverEveryKind) {
  // Reads the real help directory instead of a scratch one, so the pages must be in place where
  // the test runs.
  auto dir = X11PermissionPlatform::defaultHelpDirectory();
  ASSERT_TRUE(dir.has_value());
  for (auto kind : allCases<Kind>()) {
    const std::string page = test::readText(*dir / TovrickPermissionService::helpFileName(kind));
    // Looks for a heading, so an empty page fails as well.
    EXPECT_NE(page.find("<h1>"), std::string::npos) << TovrickPermissionService::helpFileName(kind);
  }
}

// A service whose only answers are its states: the interface's default rows and settings.
class StatesOnlyService : public PermissionServiceProtocol {
 public:
  explicit StatesOnlyService(std::vector<PermissionState> states) : states_(std::move(states)) {}
  // Returns a copy of the states, so the service can be asked again and gives the same answer.
  asio::awaitable<std::vector<PermissionState>> currentStates() override { co_return states_; }
  asio::awaitable<PermissionState> refreshState(PermissionKind kind) override {
    co_return PermissionState{kind};
  }
  asio::awaitable<PermissionState> requestPermission(PermissionKind kind) override {
    co_return PermissionState{kind};
  }

 private:
  std::vector<PermissionState> states_;
};

TEST(FriendlyPermissionStatus, DefaultRows) {
  Harness h;
  StatesOnlyService none({});
  EXPECT_TRUE(h.run(none.friendlyStatuses()).empty());
  h.run(none.openSettings(Kind::screenRecording));  // the default does nothing and succeeds

  StatesOnlyService all(
      {st(Kind::screenRecording, State::denied), st(Kind::accessibility, State::granted),
       st(Kind::localNetwork, State::unknown), st(Kind::microphone, State::restricted)});
  // The default rows are built from currentStates, one for each state and in the same order. An
  // empty list therefore gives no rows, as checked above.
  auto rows = h.run(all.friendlyStatuses());
  // These texts differ from those of the host's own service: a denial reads Blocked here and Needs
  // approval there, and the button is Open Settings instead of Open Help.
  const std::vector<FriendlyPermissionStatus> expected = {
      {Kind::screenRecording, "Display access (X server)", "Blocked",
       "Allows the host to capture the display for streaming.", State::denied, true,
       "Open Settings"},
      {Kind::accessibility, "XTest input", "Ready",
       "Allows the host to inject keyboard and pointer input.", State::granted, true,
       "Open Settings"},
      {Kind::localNetwork, "Local Network", "Needs checking",
       "Allows clients to discover this computer on the LAN.", State::unknown, true,
       "Open Settings"},
      {Kind::microphone, "Microphone", "Restricted", "Reserved for future audio features.",
       State::restricted, true, "Open Settings"},
  };
  EXPECT_EQ(rows, expected);
  // Covers the one state that none of the four rows above has.
  EXPECT_EQ(defaultFriendlyStatuses({st(Kind::microphone, State::notDetermined)})[0].summary,
            "Not requested");
}

TEST(FriendlyPermissionStatus, IdentityIsTheKindEqualityIsEveryField) {
  auto a = defaultFriendlyStatuses({st(Kind::accessibility, State::granted)})[0];
  auto b = a;
  // One added character in a single text field is enough to change equality and the hash, while id
  // stays the same because it follows the kind alone.
  b.helperText += ".";
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(hashValue(a), hashValue(b));
  // A separately built equal value must hash alike, or lookups in hashed containers would miss it.
  EXPECT_EQ(hashValue(a),
            hashValue(defaultFriendlyStatuses({st(Kind::accessibility, State::granted)})[0]));
}

TEST(X11PermissionPlatform, WithoutADisplayEverythingIsDenied) {
  // Relies on no X server running as display 4242, so that each connection attempt fails.
  X11PermissionPlatform platform(X11PermissionPlatform::Options{":4242"});
  EXPECT_FALSE(platform.screenCapturePreflight());
  EXPECT_FALSE(platform.isAccessibilityTrusted());
  EXPECT_EQ(platform.shareableDisplayCount(), std::nullopt);

  const char* saved = std::getenv("DISPLAY");
  // Copied before the variable is removed, because the pointer from getenv may no longer be valid
  // after the environment changes.
  const std::optional<std::string> savedDisplay =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("DISPLAY");
  // Built without options, so it depends on the DISPLAY variable that has just been removed.
  X11PermissionPlatform fromEnvironment;
  EXPECT_FALSE(fromEnvironment.screenCapturePreflight());
  EXPECT_FALSE(fromEnvironment.isAccessibilityTrusted());
  // Puts the variable back for later tests in this process, and leaves it unset if it was not
  // there before.
  if (savedDisplay) ::setenv("DISPLAY", savedDisplay->c_str(), 1);

  // The whole service reads both as denied, with no display at all.
  MainExecutor main{MainExecutor::Mode::manual};
  VirtualTimerSource timers{main.context()};
  // The main executor also serves as the one for the probes, so the single runReady below carries
  // the whole request through without a pool thread.
  TovrickPermissionService service(
      TovrickRuntimePolicy{false},
      PermissionServiceContext{
          std::make_shared<X11PermissionPlatform>(X11PermissionPlatform::Options{":4242"}), &timers,
          main.executor(), main.executor()});
  auto states = main.spawn(service.currentStates());
  timers.runReady();
  ASSERT_TRUE(test::becomesReady(states));
  auto got = states.get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].authorizationState, State::denied);
  EXPECT_EQ(got[1].authorizationState, State::denied);
}

TEST(X11PermissionPlatform, OpenerGetsTheURLAsOneArgumentWithoutAShell) {
  ScratchDir dir;
  const fs::path out = dir / "argv";
  const fs::path opener = dir / "opener";
  // The script writes the number of its arguments and then each argument, every item followed by a
  // bar. It writes to a .tmp file and renames it, so the wait for the final name cannot end on a
  // half-written file.
  test::writeText(opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + out.string() +
                              ".tmp && mv " + out.string() + ".tmp " + out.string() + "\n");
  fs::permissions(opener, fs::perms::owner_all);
  X11PermissionPlatform platform(X11PermissionPlatform::Options{std::nullopt, opener.string()});
  // Space, quotes, a command substitution and backticks: a shell would split or expand these,
  // changing the count or text and creating the file pwned. Passed as one argument, the URL comes
  // back unchanged after 1|.
  const std::string url = "file:///x y/'$(touch " + (dir / "pwned").string() + ")';`id`\"";
  platform.openURL(url);
  test::eventually([&] { return fs::exists(out); }, 60s);  // a hang guard only
  EXPECT_EQ(test::readText(out), "1|" + url + "|");
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // A missing opener is no failure.
  X11PermissionPlatform missing(
      X11PermissionPlatform::Options{std::nullopt, (dir / "nonexistent").string()});
  missing.openURL("file:///x");
}

// An opener the host starts (and the program it opens) gets the run limit the host was given,
// not the lower one of the host's real-time threads.
TEST(X11PermissionPlatform, TheOpenerStartsWithTheRunLimitTheHostWasGiven) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in a child forked from a "
                  "threaded process";
#endif
  ScratchDir dir;
  const fs::path out = dir / "limits";
  const fs::path opener = dir / "opener";
  // The shell reads the limits of its own process, which are those it was started with. The output
  // path arrives as the URL argument, and the rename again makes the result appear complete.
  test::writeText(opener, "#!/bin/sh\ncat /proc/$$/limits > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  // The check runs in a forked child, where a failed expectation would not reach this process, so
  // the outcome travels back as an exit status.
  const int status = test::exitStatusWithLoweredRunLimit([&](const std::string& given) {
    X11PermissionPlatform platform(X11PermissionPlatform::Options{std::nullopt, opener.string()});
    platform.openURL(out.string());
    test::eventually([&] { return fs::exists(out); }, 60s);  // a hang guard only
    const std::string limit = test::runLimitIn(test::readText(out));
    // No limit found in the output is kept apart from a wrong limit, so the status tells which of
    // the two happened.
    if (limit.empty()) return 2;
    return limit == given ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: the opener got the real-time threads' limit; 2: it did not run";
}

}  // namespace
}  // namespace norvane
