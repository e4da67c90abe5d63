/*
 * Tests racing an operation against a time limit, and the text of the resulting error. Each race
 * starts as a recorded task on the fixture's executor; the test then advances the virtual clock or
 * runs ready work, and only afterwards inspects the outcome and the timers still pending.
 * Operations are closures kept in named locals, because a coroutine lambda's captures live in the
 * closure and not in the coroutine's frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "async/recorded_task.h"
#include "async/timer_source.h"
#include "shared_utilities/with_timeout.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using TimePoint = TimerSource::TimePoint;

TEST(TimeoutDetail, NamesTheWholeSecondsTruncated) {
  const struct {
    double seconds;
    const char* detail;
  } cases[] = {
      {0, "Operation timed out after 0s"},
      {1, "Operation timed out after 1s"},
      {2.5, "Operation timed out after 2s"},
      {0.999, "Operation timed out after 0s"},
      {59.9999, "Operation timed out after 59s"},
      {60, "Operation timed out after 60s"},
      {1e12, "Operation timed out after 1000000000000s"},
      // Outside what callers pass: named as 0 instead of overflowing.
      {-3.5, "Operation timed out after 0s"},
      {std::nan(""), "Operation timed out after 0s"},
  };
  // The streamed seconds tell which row failed, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(timeoutDetail(c.seconds), c.detail) << c.seconds;
}

// Every case runs in virtual time: the limit and the operation share one VirtualTimerSource.
class WithTimeoutTest : public ::testing::Test {
 protected:
  // Declaration order matters: the timers and the executor are both made from the context, so it
  // must be built first and destroyed last.
  asio::io_context context;
  VirtualTimerSource timers{context};
  asio::any_io_executor ex = context.get_executor();

  TimePoint at(SteadyDuration d) const { return TimePoint{} + d; }

  // An operation that takes `d` of virtual time, then gives `value`; records whether it was
  // cancelled on the way.
  auto answerAfter(SteadyDuration d, int value, bool* sawCancel = nullptr) {
    // The closure must outlive the coroutine it starts, and `sawCancel`, when given, must point to
    // a flag that outlives both.
    return [this, d, value, sawCancel]() -> asio::awaitable<int> {
      try {
        co_await timers.sleep(d);
      } catch (const std::system_error& e) {
        // Only an aborted sleep counts as a cancellation. The error is rethrown either way, so the
        // operation still ends by failing and never goes on to give its value.
        if (sawCancel && e.code() == asio::error::operation_aborted) *sawCancel = true;
        throw;
      }
      co_return value;
    };
  }

  // Gives the time-out's detail for comparison. A task that ends with a value yields the
  // placeholder at the end, which matches no expected text; any other standard exception is also
  // reported as a failure of its own.
  static std::string timeoutDetailOf(RecordedTask<int>& task) {
    try {
      task.get();
    } catch (const QuellbrookError& e) {
      EXPECT_EQ(e.kind(), QuellbrookError::Kind::timeout);
      EXPECT_EQ(e.errorDescription(), "Timeout: " + e.detail());
      return e.detail();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected error: " << e.what();
    }
    return "(no time-out)";
  }
};

TEST_F(WithTimeoutTest, AnswerBeforeTheLimitIsGivenAndTheLimitLeavesNoTrace) {
  auto op = answerAfter(1s, 42);
  auto task = RecordedTask<int>::start(ex, withTimeout(timers, 60, op));
  // 999 ms and 1 ms add up to the operation's 1 s, pinning the end to that exact moment, far below
  // the 60 s limit.
  timers.advance(999ms);
  EXPECT_FALSE(task.isDone());
  timers.advance(1ms);
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(task.get(), 42);
  EXPECT_EQ(timers.pendingCount(), 0u);  // the 60 s timer was disarmed
}

TEST_F(WithTimeoutTest, ErrorBeforeTheLimitPassesThroughUnchanged) {
  auto op = [this]() -> asio::awaitable<int> {
    co_await timers.sleep(1s);
    throw std::invalid_argument("no such display");
  };
  auto task = RecordedTask<int>::start(ex, withTimeout(timers, 60, op));
  timers.advance(1s);
  ASSERT_TRUE(task.isDone());  // not held back until the limit
  try {
    task.get();
    // Reached only if the task gave a value instead of throwing.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no such display");
  }
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(WithTimeoutTest, LimitPassingFirstCancelsTheOperationAndThrowsTheTimeout) {
  bool cancelled = false;
  auto op = answerAfter(3s, 1, &cancelled);
  auto task = RecordedTask<int>::start(ex, withTimeout(timers, 1, op));
  timers.advance(1s);
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(timeoutDetailOf(task), "Operation timed out after 1s");
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(timers.pendingCount(), 0u);  // the operation's own sleep is not left running
}

TEST_F(WithTimeoutTest, FractionalLimitWaitsItsFullLengthAndNamesWholeSeconds) {
  auto op = answerAfter(1h, 1);
  auto task = RecordedTask<int>::start(ex, withTimeout(timers, 2.5, op));
  // 2499 ms is one short of the limit. A wait cut to the 2 s named in the message would already
  // have ended here.
  timers.advance(2499ms);
  EXPECT_FALSE(task.isDone());
  timers.advance(1ms);
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(timeoutDetailOf(task), "Operation timed out after 2s");
}

TEST_F(WithTimeoutTest, ZeroLimitEndsAtOnceUnlessTheOperationEndsFirst) {
  auto slow = answerAfter(1s, 1);
  auto timedOut = RecordedTask<int>::start(ex, withTimeout(timers, 0, slow));
  timers.runReady();  // no virtual time passes
  ASSERT_TRUE(timedOut.isDone());
  EXPECT_EQ(timeoutDetailOf(timedOut), "Operation timed out after 0s");

  // This operation never suspends, so it has its answer without waiting for any timer, and even a
  // limit of zero does not beat it.
  auto instant = []() -> asio::awaitable<int> { co_return 5; };
  auto answered = RecordedTask<int>::start(ex, withTimeout(timers, 0, instant));
  timers.runReady();
  EXPECT_EQ(answered.get(), 5);
  EXPECT_EQ(timers.now(), at(0s));
}

TEST_F(WithTimeoutTest, OperationEndingAtTheSameMomentAsTheLimitWins) {
  // Both wake at 2 s; the operation was armed first, so it is reported first.
  auto op = answerAfter(2s, 7);
  auto task = RecordedTask<int>::start(ex, withTimeout(timers, 2, op));
  timers.advance(2s);
  EXPECT_EQ(task.get(), 7);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(WithTimeoutTest, OperationIgnoringCancellationKeepsTheCallerWaiting) {
  bool finished = false;
  auto stubborn = [this, &finished]() -> asio::awaitable<int> {
    // The filter turns every cancellation request into none, so the sleep below runs its full 3 s
    // although the limit passes at 1 s.
    co_await asio::this_coro::reset_cancellation_state(
        [](asio::cancellation_type) { return asio::cancellation_type::none; });
    co_await timers.sleep(3s);
    finished = true;
    co_return 99;
  };
  auto task = RecordedTask<int>::start(ex, withTimeout(timers, 1, stubborn));
  timers.advance(1s);
  EXPECT_FALSE(task.isDone());  // the limit passed, but the operation is still running
  timers.advance(2s);
  ASSERT_TRUE(task.isDone());
  EXPECT_TRUE(finished);
  // The limit was first; the late value is discarded.
  EXPECT_EQ(timeoutDetailOf(task), "Operation timed out after 1s");
}

TEST_F(WithTimeoutTest, CancellingTheCallerCancelsBothChildren) {
  bool cancelled = false;
  auto op = answerAfter(30s, 1, &cancelled);
  auto task = RecordedTask<int>::start(ex, withTimeout(timers, 60, op));
  // Lets both children start and arm their sleeps, 30 s and 60 s, so that the cancellation meets
  // two pending timers.
  timers.runReady();
  EXPECT_EQ(timers.pendingCount(), 2u);
  task.cancel();
  timers.runReady();
  ASSERT_TRUE(task.isDone());
  EXPECT_TRUE(cancelled);
  // The caller's own cancellation surfaces as an abort, not as a time-out.
  EXPECT_TRUE(task.endedAborted());
  EXPECT_EQ(timers.pendingCount(), 0u);
  EXPECT_EQ(timers.now(), at(0s));
}

TEST_F(WithTimeoutTest, VoidOperations) {
  bool ran = false;
  auto quick = [this, &ran]() -> asio::awaitable<void> {
    co_await timers.sleep(1s);
    ran = true;
  };
  auto ok = RecordedTask<void>::start(ex, withTimeout(timers, 5, quick));
  timers.advance(1s);
  EXPECT_NO_THROW(ok.get());
  EXPECT_TRUE(ran);

  auto slow = [this]() -> asio::awaitable<void> { co_await timers.sleep(10s); };
  auto late = RecordedTask<void>::start(ex, withTimeout(timers, 5, slow));
  // The clock already stands at 1 s from the first half, so this limit falls at 6 s, before the
  // operation's end at 11 s.
  timers.advance(5s);
  EXPECT_THROW(late.get(), QuellbrookError);
}

TEST_F(WithTimeoutTest, ValuesNeedNotBeDefaultConstructibleOrCopyable) {
  // The explicit constructor removes the default one and the unique_ptr forbids copying, so the
  // result can only be moved through to the caller.
  struct Reading {
    explicit Reading(int v) : value(std::make_unique<int>(v)) {}
    std::unique_ptr<int> value;
  };
  auto op = [this]() -> asio::awaitable<Reading> {
    co_await timers.sleep(1s);
    co_return Reading(11);
  };
  // Unwraps the reading to an int inside a coroutine, so the recorded task need not carry the
  // move-only type itself.
  auto caller = [this, op]() -> asio::awaitable<int> {
    Reading r = co_await withTimeout(timers, 2, op);
    co_return *r.value;
  };
  auto task = RecordedTask<int>::start(ex, caller());
  timers.advance(1s);
  EXPECT_EQ(task.get(), 11);
}

TEST_F(WithTimeoutTest, OwningOperationIsReleasedExactlyOnceAcrossRepeatedCalls) {
  auto shared = std::make_shared<int>(3);
  auto op = [this, shared]() -> asio::awaitable<int> {
    co_await timers.sleep(1s);
    co_return *shared;
  };
  auto caller = [this, op]() -> asio::awaitable<int> {
    int total = 0;
    // The calls run one after another, each with a fresh 5 s limit and 1 s of sleep: 3 s in total,
    // and 3 * 3 = 9. The same captured `op` serves all three.
    for (int i = 0; i < 3; ++i) total += co_await withTimeout(timers, 5, op);
    co_return total;
  };
  {
    auto task = RecordedTask<int>::start(ex, caller());
    timers.advance(3s);
    EXPECT_EQ(task.get(), 9);
  }
  // A higher count would mean a call kept a copy of the operation; a lower one, that a copy was
  // released twice.
  EXPECT_EQ(shared.use_count(), 3);  // `shared`, `op`, the copy inside `caller`
}

TEST_F(WithTimeoutTest, TrustPromptLimitRunsInVirtualTime) {
  // The user never answers the prompt: 60 s pass instantly.
  auto neverAnswered = answerAfter(24h, 1);
  auto task = RecordedTask<int>::start(
      ex, withTimeout(timers, QuellbrookConstants::trustPromptTimeout, neverAnswered));
  // 59 s and then 1 s more show that the constant is a full 60 s, while the operation would need
  // 24 h.
  timers.advance(59s);
  EXPECT_FALSE(task.isDone());
  timers.advance(1s);
  EXPECT_EQ(timeoutDetailOf(task), "Operation timed out after 60s");
}

}  // namespace
}  // namespace norvane
