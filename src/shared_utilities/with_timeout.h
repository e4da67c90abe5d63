#pragma once

// withTimeout: an asynchronous operation raced against a limit in a TimerSource's time.

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/timer_source.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

// "Operation timed out after <whole seconds>s": the limit truncated toward zero.
std::string timeoutDetail(double seconds);

namespace detail {

template <class A>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<asio::awaitable<T, E>> {
  using type = T;
};

asio::awaitable<void> timeoutTimer(TimerSource& timers, double seconds);

}  // namespace detail

// Runs `operation()` (a callable giving asio::awaitable<T>) against a limit of `seconds`, both
// as child coroutines on the caller's executor. The first to end decides: the operation's value
// or exception, or QuellbrookError::timeout when the limit passes first. The other child is
// cancelled, and the call returns only after both have ended, so an operation that ignores
// cancellation keeps the caller waiting until it ends by itself. Cancelling the caller cancels
// both children (the limit then ends with asio::error::operation_aborted).
//
// The children take turns on the caller's executor; an operation that blocks its thread
// instead of suspending also holds up the limit.
//
// With g++ 12, pass a named callable: a capturing lambda written inside the co_await
// expression is destroyed twice by that compiler.
template <class Operation>
auto withTimeout(TimerSource& timers, double seconds, Operation operation)
    -> asio::awaitable<typename detail::AwaitableValue<std::invoke_result_t<Operation&>>::type> {
  using T = typename detail::AwaitableValue<std::invoke_result_t<Operation&>>::type;
  // The group hands back a default-constructed value for the child that did not give one, so
  // values travel wrapped in optional; void travels as a flag.
  using Carried = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  auto run = [](Operation op) -> asio::awaitable<Carried> {
    if constexpr (std::is_void_v<T>) {
      co_await op();
      co_return true;
    } else {
      co_return Carried(co_await op());
    }
  };

  auto executor = co_await asio::this_coro::executor;
  auto [order, operationError, value, timerError] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, run(std::move(operation)), asio::experimental::deferred),
          asio::co_spawn(executor, detail::timeoutTimer(timers, seconds),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);

  if (order[0] == 0) {
    if (operationError) std::rethrow_exception(operationError);
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return std::move(*value);
    }
  }
  // The limit never ends without an error: the time-out, or the caller's cancellation.
  std::rethrow_exception(timerError);
}

}  // namespace norvane
