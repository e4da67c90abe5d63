/*
 * Runs host actions one at a time on the main executor. The first caller of perform() takes the
 * turn by setting the busy flag; later callers suspend in a first-in, first-out list until
 * passTurn() wakes them.
 */
#include "host_app/shell/host_action_queue.h"

#include <string>
#include <utility>

#include "async/executors.h"

namespace norvane {

std::string_view rawValue(HostAction action) {
  switch (action) {
    case HostAction::start:
      return "start";
    case HostAction::stop:
      return "stop";
    case HostAction::restart:
      return "restart";
  }
  return "?";
}

HostActionQueue::HostActionQueue(asio::any_io_executor main, Steps startSteps, Steps stopSteps)
    : main_(std::move(main)),
      startSteps_(std::move(startSteps)),
      stopSteps_(std::move(stopSteps)) {}

asio::awaitable<void> HostActionQueue::perform(HostAction action) {
  if (busy_) {
    // A waiter resumed by passTurn() owns the turn when it wakes; one cancelled first never got
    // it (its resume() fails and passTurn moves on).
    auto enqueue = [this](const std::shared_ptr<Resumer>& resumer) { waiters_.push_back(resumer); };
    co_await suspendUntilResumed(enqueue);
  }
  // Already true for a resumed waiter, because passTurn() leaves it set when handing over; a
  // newcomer arriving in between therefore queues.
  busy_ = true;
  try {
    co_await runSteps(action);
  } catch (...) {
    // Without this, a throwing step would leave the queue busy and its waiters suspended.
    passTurn();
    throw;
  }
  passTurn();
}

asio::awaitable<void> HostActionQueue::runSteps(HostAction action) {
  // Restart matches both conditions; if the stop steps throw, the start steps do not run.
  if (action == HostAction::stop || action == HostAction::restart) co_await stopSteps_();
  if (action == HostAction::start || action == HostAction::restart) co_await startSteps_();
}

void HostActionQueue::passTurn() {
  while (!waiters_.empty()) {
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    // With a cancelled waiter ahead of a live one, the first resume() fails and the loop wakes the
    // second.
    if (next->resume()) return;
  }
  busy_ = false;
}

void HostActionQueue::submit(HostAction action) {
  // The queue is a parameter, not a capture, so the coroutine frame owns it after the lambda is
  // gone.
  auto run = [](std::shared_ptr<HostActionQueue> self, HostAction a) -> asio::awaitable<void> {
    co_await self->perform(a);
  };
  spawnDetached(main_, run(shared_from_this(), action),
                "host action " + std::string(rawValue(action)));
}

}  // namespace norvane
