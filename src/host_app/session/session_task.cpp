/*
 * Runs a coroutine in the background and lets others cancel it or wait for its end. The handle,
 * the completion handler and each waiter share one State, whose mutex orders the body's end
 * against waiters that arrive at the same time. Cancelling goes through the signal, emitted on the
 * task's executor.
 */
#include "host_app/session/session_task.h"

#include <mutex>
#include <system_error>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include "logging/logger.h"

namespace norvane {

struct SessionTask::State {
  asio::any_io_executor executor;
  std::string name;
  asio::cancellation_signal signal;
  std::mutex mutex;  // guards done and waiters
  bool done = false;
  std::vector<std::shared_ptr<Resumer>> waiters;
};

std::shared_ptr<SessionTask> SessionTask::start(const asio::any_io_executor& executor,
                                                asio::awaitable<void> body, std::string name) {
  auto state = std::make_shared<State>();
  state->executor = executor;
  state->name = std::move(name);
  // The slot refers to the signal inside State; the handler's capture of `state` keeps both alive
  // until the body has ended.
  auto slot = state->signal.slot();
  asio::co_spawn(executor, std::move(body),
                 asio::bind_cancellation_slot(slot, [state](std::exception_ptr error) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::system_error& e) {
                       // An aborted operation is the normal end of a cancelled body, so it is not
                       // logged.
                       if (e.code() != asio::error::operation_aborted) {
                         Logger("com.quellbrook.host", "SessionCoordinator")
                             .error("Task %s ended: %s", state->name.c_str(), e.what());
                       }
                     } catch (const std::exception& e) {
                       Logger("com.quellbrook.host", "SessionCoordinator")
                           .error("Task %s ended: %s", state->name.c_str(), e.what());
                     }
                   }
                   std::vector<std::shared_ptr<Resumer>> waiters;
                   {
                     std::lock_guard lock(state->mutex);
                     state->done = true;
                     // Taken out under the lock but resumed outside it, as a resumed waiter may
                     // lock this mutex again.
                     waiters.swap(state->waiters);
                   }
                   for (auto& w : waiters) w->resume();
                 }));
  return std::shared_ptr<SessionTask>(new SessionTask(std::move(state)));
}

// Dropping the handle does not cancel the body, which runs on.
SessionTask::~SessionTask() = default;

void SessionTask::cancel() {
  asio::dispatch(state_->executor, [state = state_] {
    bool done;
    {
      std::lock_guard lock(state->mutex);
      done = state->done;
    }
    // Terminal is the type a coroutine accepts by default.
    if (!done) state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool SessionTask::isDone() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

asio::awaitable<void> SessionTask::completion() {
  auto state = state_;
  auto arm = [state](const std::shared_ptr<Resumer>& resumer) {
    {
      std::lock_guard lock(state->mutex);
      // Checked again, because the body may end after the test below; a waiter added then would
      // never be resumed.
      if (!state->done) {
        state->waiters.push_back(resumer);
        return;
      }
    }
    resumer->resume();
  };
  {
    std::lock_guard lock(state->mutex);
    if (state->done) co_return;
  }
  co_await suspendUntilResumed(arm);
}

asio::awaitable<bool> isTaskCancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

}  // namespace norvane
