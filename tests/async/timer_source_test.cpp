/*
 * Tests timers against two clocks. Most tests use a virtual source whose time the test moves
 * itself: coroutines or callbacks start on an io_context, runReady() lets them arm without moving
 * time, and advance() steps through the deadlines in order. Recorded timestamps, pendingCount()
 * and task states then show what happened. The last test uses the real-time source with another
 * thread, so it checks bounds rather than exact times.
 */
#include "async/timer_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "async/executors.h"
#include "async/recorded_task.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using TimePoint = TimerSource::TimePoint;

// Odd input gives a value, not an error: negatives and NaN become zero, and anything too large
// becomes the maximum.
TEST(DurationFromSeconds, TruncatesToNanosecondsAndClamps) {
  constexpr auto kMax = SteadyDuration::max();
  const struct {
    double seconds;
    SteadyDuration expected;
  } cases[] = {
      {0, 0ns},
      {2.5, 2500ms},
      {60, 60s},
      {1e-10, 0ns},            // below one nanosecond
      {1.9999999999e-9, 1ns},  // truncated, not rounded
      {-1, 0ns},
      {-0.0, 0ns},
      {std::nan(""), 0ns},
      {std::numeric_limits<double>::infinity(), kMax},
      {1e300, kMax},
      {9.3e9, kMax},  // just past 2^63 ns
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationFromSeconds(c.seconds).count(), c.expected.count()) << c.seconds;
  }
}

class VirtualTimeTest : public ::testing::Test {
 protected:
  asio::io_context context;
  VirtualTimerSource timers{context};
  TimePoint at(SteadyDuration d) const { return TimePoint{} + d; }
};

TEST_F(VirtualTimeTest, SleepersWakeInDeadlineOrderAtTheirOwnTime) {
  std::vector<std::pair<std::string, TimePoint>> woke;
  // The name is taken by value so that the coroutine frame keeps its own copy; a reference would
  // dangle once the caller's temporary string is gone.
  auto sleeper = [&](std::string name, SteadyDuration d) -> asio::awaitable<void> {
    co_await timers.sleep(d);
    woke.emplace_back(name, timers.now());
  };
  auto ex = context.get_executor();
  auto c = RecordedTask<void>::start(ex, sleeper("c", 3s));
  auto a = RecordedTask<void>::start(ex, sleeper("a", 1s));
  auto b1 = RecordedTask<void>::start(ex, sleeper("b1", 2s));
  auto b2 = RecordedTask<void>::start(ex, sleeper("b2", 2s));  // same deadline: arming order
  // A sleep is armed when its coroutine reaches co_await, so all four must run up to there before
  // the count is read.
  timers.runReady();
  EXPECT_EQ(timers.pendingCount(), 4u);
  EXPECT_EQ(timers.nextDeadline(), at(1s));

  // One step crosses two deadlines. The clock must stop at each: a reads 1 s and both b sleepers
  // read 2 s, not the 2.5 s where the step ends.
  timers.advance(2500ms);
  ASSERT_EQ(woke.size(), 3u);
  EXPECT_EQ(woke[0], std::make_pair(std::string("a"), at(1s)));
  EXPECT_EQ(woke[1], std::make_pair(std::string("b1"), at(2s)));
  EXPECT_EQ(woke[2], std::make_pair(std::string("b2"), at(2s)));
  EXPECT_EQ(timers.now(), at(2500ms));
  EXPECT_FALSE(c.isDone());

  timers.advance(500ms);
  ASSERT_EQ(woke.size(), 4u);
  EXPECT_EQ(woke[3], std::make_pair(std::string("c"), at(3s)));
  EXPECT_TRUE(a.succeeded() && b1.succeeded() && b2.succeeded() && c.succeeded());
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(VirtualTimeTest, WorkArmedDuringAStepFiresWhenDueWithinIt) {
  std::vector<TimePoint> ticks;
  // Coroutine lambdas with captures must outlive their coroutine: keep them named.
  auto ticker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      co_await timers.sleep(1s);
      ticks.push_back(timers.now());
    }
  };
  auto task = RecordedTask<void>::start(context.get_executor(), ticker());
  // With no runReady() first, advance() must itself start the ticker at time zero. Its sleeps then
  // end at 1 s and 2 s; the third, armed at 2 s, is due at 3 s, past this step.
  timers.advance(2500ms);
  EXPECT_EQ(ticks, (std::vector<TimePoint>{at(1s), at(2s)}));
  timers.advance(500ms);
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_TRUE(task.succeeded());
}

TEST_F(VirtualTimeTest, ZeroSleepNeedsNoAdvance) {
  auto task = RecordedTask<void>::start(context.get_executor(), timers.sleep(0s));
  timers.runReady();
  EXPECT_TRUE(task.succeeded());
  EXPECT_EQ(timers.now(), at(0s));
}

TEST_F(VirtualTimeTest, CancelledSleepEndsAtOnceAndDisarms) {
  auto task = RecordedTask<void>::start(context.get_executor(), timers.sleep(10s));
  timers.runReady();
  ASSERT_EQ(timers.pendingCount(), 1u);
  task.cancel();
  timers.runReady();
  ASSERT_TRUE(task.isDone());
  EXPECT_TRUE(task.endedAborted());
  EXPECT_EQ(timers.pendingCount(), 0u);
  EXPECT_EQ(timers.now(), at(0s));
}

TEST_F(VirtualTimeTest, RaceLoserIsCancelledAndLeavesNoTimer) {
  using namespace asio::experimental::awaitable_operators;
  auto task = RecordedTask<std::variant<std::monostate, std::monostate>>::start(
      context.get_executor(), timers.sleep(5s) || timers.sleep(1s));
  timers.advance(1s);
  ASSERT_TRUE(task.succeeded());
  // The variant's index names the operand that finished first: 1 is the right one, the 1 s sleep.
  EXPECT_EQ(task.get().index(), 1u);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(VirtualTimeTest, CallbacksRunOnDueUnlessCancelledOrDropped) {
  std::vector<std::string> ran;
  // The handle must be kept, because a pending callback is cancelled when its handle is destroyed
  // or overwritten.
  auto kept = timers.schedule(
      2s, [&] { ran.push_back("kept@" + std::to_string((timers.now() - at(0s)) / 1s)); });
  auto cancelled = timers.schedule(1s, [&] { ran.push_back("cancelled"); });
  {
    auto dropped = timers.schedule(1s, [&] { ran.push_back("dropped"); });
  }
  TimerHandle replaced = timers.schedule(1s, [&] { ran.push_back("replaced"); });
  replaced = timers.schedule(3s, [&] { ran.push_back("replacement"); });
  // A zero delay does not count as pending, even before runReady() is called.
  auto immediate = timers.schedule(0s, [&] { ran.push_back("immediate"); });
  cancelled.cancel();

  EXPECT_TRUE(kept.isPending());
  EXPECT_FALSE(cancelled.isPending());
  EXPECT_EQ(timers.pendingCount(), 2u);  // kept, replacement
  timers.runReady();
  EXPECT_EQ(ran, std::vector<std::string>{"immediate"});
  timers.advance(3s);
  EXPECT_EQ(ran, (std::vector<std::string>{"immediate", "kept@2", "replacement"}));
  EXPECT_FALSE(kept.isPending());
  kept.cancel();  // after firing: harmless
}

TEST_F(VirtualTimeTest, CallbackMayArmTheNextOneWithinTheSameStep) {
  std::vector<TimePoint> fired;
  TimerHandle handle;
  std::function<void()> tick = [&] {
    fired.push_back(timers.now());
    // Overwrites the handle of the very callback that is running, which must not disturb it. Calls
    // come at 5, 10 and 15 s, and the size check ends the chain there.
    if (fired.size() < 3) handle = timers.schedule(5s, tick);
  };
  handle = timers.schedule(5s, tick);
  timers.advance(12s);
  EXPECT_EQ(fired, (std::vector<TimePoint>{at(5s), at(10s)}));
  timers.advance(3s);
  EXPECT_EQ(fired.size(), 3u);
}

TEST_F(VirtualTimeTest, ACallbackCanCancelAnotherDueAtTheSameInstant) {
  bool ran = false;
  auto victim = std::make_shared<TimerHandle>();
  // Armed before the victim, because equal deadlines fire in arming order; the other way round the
  // victim would run first.
  auto canceller = timers.schedule(1s, [&] { victim->cancel(); });
  *victim = timers.schedule(1s, [&] { ran = true; });
  timers.advance(1s);
  EXPECT_FALSE(ran);
}

TEST(VirtualTimerSourceLifetime, DestroyingTheSourceDropsWaitingCoroutines) {
  asio::io_context context;
  bool destroyed = false;
  struct Flag {
    bool* flag;
    ~Flag() { *flag = true; }
  };
  {
    VirtualTimerSource timers(context);
    auto waiter = [&]() -> asio::awaitable<void> {
      // Holds a pointer to the outer flag, since the frame may be unwound after the lambda and its
      // captures are gone.
      Flag f{&destroyed};
      co_await timers.sleep(1h);
    };
    auto task = RecordedTask<void>::start(context.get_executor(), waiter());
    // The coroutine must be suspended in its sleep with f alive, or there would be no destructor
    // to observe.
    timers.runReady();
    EXPECT_FALSE(destroyed);
  }
  // Asio unwinds an abandoned coroutine through its executor; the sanitizer build also checks
  // that nothing leaked.
  context.poll();
  EXPECT_TRUE(destroyed);
}

TEST(SteadyTimerSource, SleepsCallbacksAndCancellationInRealTime) {
  MainExecutor main;
  SteadyTimerSource timers(main.executor());

  const auto before = timers.now();
  main.spawn(timers.sleep(20ms)).get();
  EXPECT_GE(timers.now() - before, 20ms);

  std::promise<std::thread::id> firedOn;
  auto handle = timers.schedule(5ms, [&] { firedOn.set_value(std::this_thread::get_id()); });
  auto fired = firedOn.get_future();
  // A bounded wait turns a lost callback into a failure instead of a hang.
  ASSERT_EQ(fired.wait_for(5s), std::future_status::ready);
  EXPECT_NE(fired.get(), std::this_thread::get_id());

  std::atomic<bool> cancelledRan{false};
  auto cancelled = timers.schedule(30ms, [&] { cancelledRan = true; });
  cancelled.cancel();

  using namespace asio::experimental::awaitable_operators;
  const auto raceStart = timers.now();
  auto winner = main.spawn(timers.sleep(1h) || timers.sleep(10ms)).get();
  EXPECT_EQ(winner.index(), 1u);
  EXPECT_LT(timers.now() - raceStart, 10s);  // the hour-long loser was cancelled, not awaited
  // Waits past the 30 ms deadline, so a callback that survived cancel() would have shown itself.
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(cancelledRan);
}

}  // namespace
}  // namespace norvane
