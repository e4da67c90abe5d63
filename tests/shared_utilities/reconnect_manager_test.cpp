// The reconnect manager in virtual time: the order of status changes and delegate calls, the
// waits, giving up, cancelling and resetting, and delegate calls that are under way.

#include "shared_utilities/reconnect_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "async/timer_source.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Phase = ReconnectPhase;

// Base 1 s, ceiling 30 s, doubling, three attempts.
constexpr ReconnectBackoff::Configuration kThreeAttempts{1, 30, 2, 0, 3};

// Writes each call with the virtual time it came at. Attempt n fails unless it is in
// `succeedOn`; an attempt may take virtual time, so a test can act while it is under way.
class ScriptedDelegate : public ReconnectDelegate {
 public:
  explicit ScriptedDelegate(VirtualTimerSource& timers) : timers_(timers) {}

  // The call is noted before any wait, so its stamp is the start of the attempt. Throwing is how
  // an attempt fails; the text, such as "refused 1", is what the tests expect to find as
  // lastError.
  asio::awaitable<void> performReconnectAttempt(std::int64_t attempt) override {
    note("attempt " + std::to_string(attempt));
    // With the default of zero no timer is armed, so the attempt ends at the same virtual instant
    // it began.
    if (attemptTakes > SteadyDuration::zero()) co_await timers_.sleep(attemptTakes);
    for (auto n : succeedOn)
      if (n == attempt) co_return;
    throw std::runtime_error("refused " + std::to_string(attempt));
  }
  asio::awaitable<void> reconnectSucceeded() override {
    note("succeeded");
    co_return;
  }
  asio::awaitable<void> reconnectGaveUp(std::int64_t attempts) override {
    note("gave up " + std::to_string(attempts));
    co_return;
  }
  asio::awaitable<void> reconnectPhaseChanged(Phase phase, std::int64_t attempt) override {
    note(std::string(rawValue(phase)) + " " + std::to_string(attempt));
    co_return;
  }

  // Attempt numbers that return normally. Left empty, every attempt fails.
  std::vector<std::int64_t> succeedOn;
  SteadyDuration attemptTakes = SteadyDuration::zero();
  std::vector<std::string> calls;

 private:
  // %g drops trailing zeros, so one second is written "@1 " and one and a half "@1.5 ", the form
  // the expected lists use.
  void note(std::string call) {
    const double at = std::chrono::duration<double>(timers_.now().time_since_epoch()).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "@%g ", at);
    calls.push_back(stamp + call);
  }
  // Not owned: the timer source has to outlive the delegate.
  VirtualTimerSource& timers_;
};

// Fields that are not set leave no trace in the text, and the delay is cut to whole seconds, which
// suits the 1, 2 and 4 used here. maxAttempts is left out, so a test that cares about it has to
// check it separately.
std::string describe(const ReconnectStatus& s) {
  std::string out = std::string(rawValue(s.phase)) + " a" + std::to_string(s.attempt);
  if (s.nextRetryDelay) out += " d" + std::to_string(static_cast<int>(*s.nextRetryDelay));
  if (s.lastError) out += " e:" + *s.lastError;
  if (s.lastConnectedHostName) out += " h:" + *s.lastConnectedHostName;
  return out;
}

// Holds the parts in the order they depend on each other: the timer source is built on io and the
// delegate on the timer source. Members are destroyed in reverse, so io goes last. Reordering them
// would break both construction and teardown.
class ReconnectManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ReconnectManager> make(ReconnectBackoff::Configuration c = kThreeAttempts,
                                         bool withDelegate = true) {
    auto manager = ReconnectManager::create(io.get_executor(), timers, c);
    if (withDelegate) manager->setDelegate(delegate);
    return manager;
  }
  // Every published status since the last call, the first being the one at subscription.
  std::vector<std::string> changes(Observable<ReconnectStatus>::Subscription& s) {
    // Drains what is queued without running anything, so work that is still posted does not show
    // up until the timers have been run.
    std::vector<std::string> out;
    while (auto v = s.tryNext()) out.push_back(describe(*v));
    return out;
  }
  void runFor(SteadyDuration d) {
    // Work already posted has to run first, so that a recovery just begun arms its wait at the
    // current time. The clock moves only after that.
    timers->runReady();
    timers->advance(d);
  }

  asio::io_context io;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(io);
  std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>(*timers);
};

// The waits add up: 1 s, then 2 s, then 4 s put the attempts at 1, 3 and 7 s. Giving up reaches
// the delegate through reconnectGaveUp alone, with no phase call for gaveUp.
TEST_F(ReconnectManagerTest, FailingAttemptsWaitOneTwoFourSecondsThenGiveUp) {
  auto manager = make();
  // Subscribed before the loss, so the list begins with "connected a0". Identical neighbours in it
  // are intended: assigning a field the value it already has is published too, as when a wait sets
  // attempt 0 over 0. An old delay or error stays visible until its own field is written.
  auto statuses = manager->statusUpdates(256);
  manager->connectionLost("link down", "studio");
  runFor(60s);

  EXPECT_EQ(delegate->calls, (std::vector<std::string>{
                                 "@0 evaluating 0",
                                 "@0 waitingToRetry 0",
                                 "@1 reconnecting 1",
                                 "@1 attempt 1",
                                 "@1 waitingToRetry 1",
                                 "@3 reconnecting 2",
                                 "@3 attempt 2",
                                 "@3 waitingToRetry 2",
                                 "@7 reconnecting 3",
                                 "@7 attempt 3",
                                 "@7 gave up 3",
                             }));
  // One change per field assignment: the loss (phase, error, host), each wait (phase, delay,
  // attempt), each attempt (phase, attempt), each failure (error), giving up (phase).
  EXPECT_EQ(changes(statuses), (std::vector<std::string>{
                                   "connected a0",
                                   "evaluating a0",
                                   "evaluating a0 e:link down",
                                   "evaluating a0 e:link down h:studio",
                                   "waitingToRetry a0 e:link down h:studio",
                                   "waitingToRetry a0 d1 e:link down h:studio",
                                   "waitingToRetry a0 d1 e:link down h:studio",
                                   "reconnecting a0 d1 e:link down h:studio",
                                   "reconnecting a1 d1 e:link down h:studio",
                                   "reconnecting a1 d1 e:refused 1 h:studio",
                                   "waitingToRetry a1 d1 e:refused 1 h:studio",
                                   "waitingToRetry a1 d2 e:refused 1 h:studio",
                                   "waitingToRetry a1 d2 e:refused 1 h:studio",
                                   "reconnecting a1 d2 e:refused 1 h:studio",
                                   "reconnecting a2 d2 e:refused 1 h:studio",
                                   "reconnecting a2 d2 e:refused 2 h:studio",
                                   "waitingToRetry a2 d2 e:refused 2 h:studio",
                                   "waitingToRetry a2 d4 e:refused 2 h:studio",
                                   "waitingToRetry a2 d4 e:refused 2 h:studio",
                                   "reconnecting a2 d4 e:refused 2 h:studio",
                                   "reconnecting a3 d4 e:refused 2 h:studio",
                                   "reconnecting a3 d4 e:refused 3 h:studio",
                                   "gaveUp a3 d4 e:refused 3 h:studio",
                               }));
  // All three failures remain counted after giving up, and no timer is left that could wake the
  // loop.
  EXPECT_EQ(manager->backoff().attempt(), 3);
  EXPECT_EQ(timers->pendingCount(), 0u);

  // gaveUp is left only by restoring or resetting: a new loss is ignored.
  manager->connectionLost("again", "other");
  // Far longer than any wait, so a recovery wrongly begun by the second loss would show in the
  // status.
  runFor(60s);
  EXPECT_EQ(describe(manager->status()), "gaveUp a3 d4 e:refused 3 h:studio");
}

TEST_F(ReconnectManagerTest, ASuccessfulAttemptReturnsToConnectedKeepingTheHostName) {
  // Attempt 1 fails at 1 s and attempt 2 follows 2 s later, hence the stamp of 3 s. Success clears
  // the attempt, delay and error from the status and resets the back-off, leaving the host name.
  delegate->succeedOn = {2};
  auto manager = make();
  manager->connectionLost("link down", "studio");
  runFor(60s);
  EXPECT_EQ(describe(manager->status()), "connected a0 h:studio");
  EXPECT_EQ(manager->status().maxAttempts, 3);
  EXPECT_EQ(manager->backoff().attempt(), 0);
  ASSERT_FALSE(delegate->calls.empty());
  EXPECT_EQ(delegate->calls.back(), "@3 succeeded");
  // Directly before the success comes the attempt itself, so the return to connected brings no
  // phase call of its own.
  EXPECT_EQ(delegate->calls[delegate->calls.size() - 2], "@3 attempt 2");
}

TEST_F(ReconnectManagerTest, WithoutADelegateTheFirstAttemptCountsAsSuccess) {
  // The wait is kept even though there is nobody to ask; the attempt after it then counts as done.
  auto manager = make(kThreeAttempts, false);
  manager->connectionLost(std::nullopt, "studio");
  timers->runReady();
  EXPECT_EQ(manager->status().phase, Phase::waitingToRetry);
  // One millisecond short of the 1 s wait, so the next step shows that the attempt comes exactly
  // when the wait is over.
  timers->advance(999ms);
  EXPECT_EQ(manager->status().phase, Phase::waitingToRetry);
  timers->advance(1ms);
  EXPECT_EQ(describe(manager->status()), "connected a0 h:studio");
}

TEST_F(ReconnectManagerTest, ADelegateReleasedDuringRecoveryMakesTheNextAttemptSucceed) {
  auto manager = make();
  manager->connectionLost("link down", "studio");
  runFor(1s);  // attempt 1 failed; waiting 2 s
  ASSERT_EQ(manager->status().phase, Phase::waitingToRetry);
  // Drops the last owning pointer: the manager does not keep its delegate alive. With the delegate
  // still there, attempt 2 would fail, as succeedOn is empty.
  delegate.reset();
  runFor(2s);
  EXPECT_EQ(describe(manager->status()), "connected a0 h:studio");
}

TEST_F(ReconnectManagerTest, ALimitOfZeroGivesUpAtOnceWithoutWaiting) {
  // The back-off is exhausted before the first failure, so the loop goes from evaluating straight
  // to giving up and never enters waitingToRetry.
  auto manager = make({1, 30, 2, 0, 0});
  manager->connectionLost("link down", std::nullopt);
  timers->runReady();
  EXPECT_EQ(describe(manager->status()), "gaveUp a0 e:link down");
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"@0 evaluating 0", "@0 gave up 0"}));
  EXPECT_EQ(timers->pendingCount(), 0u);
}

TEST_F(ReconnectManagerTest, LossesDuringRecoveryAreIgnoredAndLaterLossesKeepTheHostName) {
  delegate->succeedOn = {1};
  auto manager = make();
  manager->connectionLost("first", "studio");
  timers->runReady();
  manager->connectionLost("second", "other");  // already recovering
  EXPECT_EQ(describe(manager->status()), "waitingToRetry a0 d1 e:first h:studio");
  runFor(1s);
  EXPECT_EQ(describe(manager->status()), "connected a0 h:studio");

  // No host name: the earlier one stays; no reason: the error is cleared.
  auto statuses = manager->statusUpdates();
  // Read back without running the timers, so these changes are made inside the call itself. There
  // are two after the subscription entry, phase and error; the host field is not assigned when no
  // name is given, unlike the loss with a name in the first test.
  manager->connectionLost(std::nullopt, std::nullopt);
  EXPECT_EQ(changes(statuses),
            (std::vector<std::string>{"connected a0 h:studio", "evaluating a0 h:studio",
                                      "evaluating a0 h:studio"}));
}

TEST_F(ReconnectManagerTest, CancelWhileConnectedDoesNothing) {
  auto manager = make();
  auto statuses = manager->statusUpdates();
  manager->cancel();
  timers->runReady();
  // Only the entry from subscribing is there, so cancel() published nothing.
  EXPECT_EQ(changes(statuses), std::vector<std::string>{"connected a0"});
  EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(ReconnectManagerTest, CancelWhileWaitingGivesUpOnceAndTheLoopEndsSilently) {
  auto manager = make();
  manager->connectionLost("link down", "studio");
  runFor(1500ms);  // attempt 1 failed at 1 s; waiting 2 s until 3 s
  // Cleared so that the list below holds only what cancelling causes.
  delegate->calls.clear();
  auto statuses = manager->statusUpdates();
  // The phase is published before the error, so a subscriber briefly sees gaveUp with the old
  // reason. The wait due at 3 s is dropped, which is why no timer is pending at the end and the
  // delegate hears of giving up only once, at 1.5 s.
  manager->cancel();
  runFor(60s);
  EXPECT_EQ(changes(statuses),
            (std::vector<std::string>{"waitingToRetry a1 d2 e:refused 1 h:studio",
                                      "gaveUp a1 d2 e:refused 1 h:studio",
                                      "gaveUp a1 d2 e:Cancelled by user h:studio"}));
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"@1.5 gave up 1"});
  EXPECT_EQ(timers->pendingCount(), 0u);
}

// A delegate call under way is not interrupted; its outcome still counts.
TEST_F(ReconnectManagerTest, CancelDuringAnAttemptLetsTheAttemptDecide) {
  const struct {
    const char* name;
    std::vector<std::int64_t> succeedOn;
    std::string finalStatus;
    std::vector<std::string> lastCalls;
  } cases[] = {
      {"attempt returns: connected",
       {1},
       "connected a0 h:studio",
       {"@1 attempt 1", "@3 gave up 0", "@6 succeeded"}},
      {"attempt fails: counted, no second give-up",
       {},
       "gaveUp a1 d1 e:refused 1 h:studio",
       {"@1 attempt 1", "@3 gave up 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;  // each case starts at virtual time 0
    auto clock = std::make_shared<VirtualTimerSource>(context);
    // Hides the fixture's delegate, so calls and timing belong to this case and its own clock.
    auto delegate = std::make_shared<ScriptedDelegate>(*clock);
    delegate->succeedOn = c.succeedOn;
    delegate->attemptTakes = 5s;
    auto manager =
        ReconnectManager::create(context.get_executor(), clock, kThreeAttempts, delegate);
    manager->connectionLost("link down", "studio");
    clock->runReady();
    clock->advance(3s);  // attempt 1 runs from 1 s to 6 s
    manager->cancel();
    clock->advance(60s);
    EXPECT_EQ(describe(manager->status()), c.finalStatus);
    // Takes the last calls, as many as are expected. The min keeps the start inside the vector
    // when fewer were made; the comparison then fails instead of reading before the beginning.
    std::vector<std::string> tail(
        delegate->calls.end() -
            static_cast<std::ptrdiff_t>(std::min(delegate->calls.size(), c.lastCalls.size())),
        delegate->calls.end());
    EXPECT_EQ(tail, c.lastCalls);
    EXPECT_EQ(clock->pendingCount(), 0u);
  }
}

TEST_F(ReconnectManagerTest, ResetAfterGivingUpStartsAfreshWithoutTellingTheDelegate) {
  auto manager = make();
  manager->connectionLost("link down", "studio");
  runFor(60s);
  ASSERT_EQ(manager->status().phase, Phase::gaveUp);
  delegate->calls.clear();

  manager->reset();
  timers->runReady();
  // Compares the whole status: unlike a successful attempt, reset() also forgets the host name.
  // Only the limit of 3 remains.
  EXPECT_EQ(manager->status(),
            (ReconnectStatus{Phase::connected, 0, 3, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(delegate->calls.empty());

  // With no name given and none remembered, the status shows no host. The wait is back to 1 s, not
  // continued from the 4 s reached earlier.
  manager->connectionLost("again", std::nullopt);
  timers->runReady();
  EXPECT_EQ(describe(manager->status()), "waitingToRetry a0 d1 e:again");
  timers->advance(1s);
  ASSERT_GE(delegate->calls.size(), 4u);
  // Index 3 follows the evaluating, waitingToRetry and reconnecting calls. The clock already stood
  // at 60 s, and the first wait adds one.
  EXPECT_EQ(delegate->calls[3], "@61 attempt 1");
}

TEST_F(ReconnectManagerTest, RestoredAtAnyTimeEndsRecoveryAndTellsTheDelegate) {
  auto manager = make();
  manager->connectionLost("link down", "studio");
  runFor(1500ms);
  // Comes in the middle of the 2 s wait that would end at 3 s. The last call is still the one at
  // 1.5 s after another minute, so no further attempt was made.
  manager->connectionRestored();
  runFor(60s);
  EXPECT_EQ(describe(manager->status()), "connected a0 h:studio");
  EXPECT_EQ(delegate->calls.back(), "@1.5 succeeded");
  EXPECT_EQ(timers->pendingCount(), 0u);
}

TEST(ReconnectPhase, RawValuesRoundTripExactly) {
  // Goes through allCases, so a phase listed there is covered without a change here.
  for (auto phase : allCases<Phase>()) {
    SCOPED_TRACE(std::string(rawValue(phase)));
    EXPECT_EQ(enumFromRawValue<Phase>(rawValue(phase)), phase);
  }
  EXPECT_EQ(rawValue(Phase::waitingToRetry), "waitingToRetry");
  // The lookup is case-sensitive, and an unknown text gives no value instead of a default phase.
  EXPECT_EQ(enumFromRawValue<Phase>("WaitingToRetry"), std::nullopt);
}

}  // namespace
}  // namespace norvane
