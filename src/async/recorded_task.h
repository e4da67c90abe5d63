#pragma once

// For tests driving a manual MainExecutor or a VirtualTimerSource: starts a coroutine, records
// how it ended, and can cancel it the way a losing race would. Use it on the thread that runs
// the executor (it is not synchronised).

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>

namespace norvane {

template <class T>
class RecordedTask {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct State {
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    asio::cancellation_signal signal;
  };

 public:
  static RecordedTask start(const asio::any_io_executor& executor, asio::awaitable<T> work) {
    RecordedTask task;
    auto state = task.state_;
    auto slot = state->signal.slot();
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(executor, std::move(work),
                     asio::bind_cancellation_slot(slot, [state](std::exception_ptr e) {
                       state->done = true;
                       if (e)
                         state->error = e;
                       else
                         state->value.emplace();
                     }));
    } else {
      asio::co_spawn(executor, std::move(work),
                     asio::bind_cancellation_slot(slot, [state](std::exception_ptr e, T v) {
                       state->done = true;
                       if (e)
                         state->error = e;
                       else
                         state->value.emplace(std::move(v));
                     }));
    }
    return task;
  }

  bool isDone() const { return state_->done; }
  bool succeeded() const { return state_->done && !state_->error; }
  const std::exception_ptr& error() const { return state_->error; }
  // Ended by cancellation: std::system_error with asio::error::operation_aborted.
  bool endedAborted() const {
    if (!state_->error) return false;
    try {
      std::rethrow_exception(state_->error);
    } catch (const std::system_error& e) {
      return e.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
  }

  // The value, or the coroutine's exception rethrown; std::logic_error while still running.
  decltype(auto) get() {
    if (!state_->done) throw std::logic_error("task still running");
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      return (*state_->value);
    }
  }

  // Emits a cancellation to the coroutine, as a parallel group does to a losing child.
  void cancel(asio::cancellation_type type = asio::cancellation_type::terminal) {
    state_->signal.emit(type);
  }

 private:
  RecordedTask() : state_(std::make_shared<State>()) {}
  std::shared_ptr<State> state_;
};

}  // namespace norvane
