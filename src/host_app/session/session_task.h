#pragma once

#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include "async/resumer.h"

namespace norvane {

// One long-lived background coroutine of the coordinator (a receive loop, an observer, a
// timer): started once, cancelled at most once, and awaitable until it has ended. The body
// learns of a cancel through Asio's per-operation cancellation (its current wait throws
// operation_aborted) and through its cancellation state.
class SessionTask {
 public:
  // `name` appears in the log when the body ends with an unexpected exception.
  static std::shared_ptr<SessionTask> start(const asio::any_io_executor& executor,
                                            asio::awaitable<void> body, std::string name);
  ~SessionTask();
  SessionTask(const SessionTask&) = delete;
  SessionTask& operator=(const SessionTask&) = delete;

  // Safe from any thread: the signal is emitted on the task's own executor.
  void cancel();
  bool isDone() const;
  // Suspends until the body has ended (at once when it already has).
  asio::awaitable<void> completion();

 private:
  struct State;
  explicit SessionTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Cancels the task in `field`, if any, and clears the field.
inline void cancelAndClear(std::shared_ptr<SessionTask>& field) {
  if (auto task = std::exchange(field, nullptr)) task->cancel();
}

// True once the running coroutine has been cancelled (its cancellation state is set).
asio::awaitable<bool> isTaskCancelled();

}  // namespace norvane
