/*
 * Checks that host actions sharing one queue never overlap, that a failing or cancelled one does
 * not block those behind it, and that a restart is a stop followed by a start. The steps sleep on
 * virtual timers, so nothing moves until a test runs or advances the clock, and the trace comes
 * out the same each time.
 */
#include "host_app/shell/host_action_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "async/recorded_task.h"
#include "async/timer_source.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Start takes 1 s and stop 2 s of virtual time; each step records when it begins and ends, so
// any overlap between actions shows in the trace.
class HostActionQueueTest : public ::testing::Test {
 protected:
  asio::io_context context;
  VirtualTimerSource timers{context};
  asio::any_io_executor main = context.get_executor();
  std::vector<std::string> trace;
  bool stopFails = false;

  HostActionQueue::Steps step(std::string name, SteadyDuration takes) {
    // The captures live in the closure, not in the coroutine frame, so the closure must outlive a
    // step that is still sleeping.
    return [this, name, takes]() -> asio::awaitable<void> {
      trace.push_back(name + "+");
      co_await timers.sleep(takes);
      if (name == "stop" && stopFails) throw std::runtime_error("advertiser gone");
      trace.push_back(name + "-");
    };
  }

  // Declared last because its initializer uses main, and its steps use the timers and the trace
  // through this.
  std::shared_ptr<HostActionQueue> queue =
      std::make_shared<HostActionQueue>(main, step("start", 1s), step("stop", 2s));
};

TEST_F(HostActionQueueTest, SubmittedActionsRunOneAtATimeInArrivalOrder) {
  queue->submit(HostAction::start);
  queue->submit(HostAction::stop);
  queue->submit(HostAction::restart);
  timers.runReady();
  EXPECT_EQ(trace, (std::vector<std::string>{"start+"}));
  timers.advance(1s);
  EXPECT_EQ(trace, (std::vector<std::string>{"start+", "start-", "stop+"}));
  timers.advance(10s);
  // Stop runs from 1 s to 3 s, then the restart stops until 5 s and starts until 6 s; the clock
  // still moves the full 10 s, to 11.
  EXPECT_EQ(trace, (std::vector<std::string>{"start+", "start-", "stop+", "stop-", "stop+", "stop-",
                                             "start+", "start-"}));
  EXPECT_EQ(timers.now().time_since_epoch(), 11s);

  // Idle again: the next action starts at once.
  trace.clear();
  queue->submit(HostAction::stop);
  timers.runReady();
  EXPECT_EQ(trace, (std::vector<std::string>{"stop+"}));
  timers.advance(2s);
}

TEST_F(HostActionQueueTest, FailedStepEndsItsActionAndTheNextStillRuns) {
  stopFails = true;
  auto restart = RecordedTask<void>::start(main, queue->perform(HostAction::restart));
  auto start = RecordedTask<void>::start(main, queue->perform(HostAction::start));
  // The restart's stop throws at 2 s, before its end mark; the separate start then runs until 3 s.
  timers.advance(10s);
  EXPECT_THROW(restart.get(), std::runtime_error);  // its start steps did not run
  EXPECT_TRUE(start.succeeded());
  EXPECT_EQ(trace, (std::vector<std::string>{"stop+", "start+", "start-"}));
}

TEST_F(HostActionQueueTest, CallerCancelledWhileWaitingGivesUpItsTurn) {
  auto first = RecordedTask<void>::start(main, queue->perform(HostAction::start));
  auto waiting = RecordedTask<void>::start(main, queue->perform(HostAction::stop));
  auto last = RecordedTask<void>::start(main, queue->perform(HostAction::restart));
  // Lets the first action begin and the others queue up, so the cancel hits a caller that is still
  // waiting.
  timers.runReady();
  waiting.cancel();
  timers.advance(10s);
  EXPECT_TRUE(first.succeeded());
  EXPECT_TRUE(waiting.endedAborted());
  EXPECT_TRUE(last.succeeded());
  // The one stop here belongs to the restart; the cancelled action left no mark.
  EXPECT_EQ(trace,
            (std::vector<std::string>{"start+", "start-", "stop+", "stop-", "start+", "start-"}));
}

}  // namespace
}  // namespace norvane
