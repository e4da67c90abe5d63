#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace norvane {

// Runs `f` on `executor` (a worker thread, or main) and resumes the caller on its own executor
// with the result or the exception. The call itself cannot be interrupted: it runs to its end
// even when the caller is cancelled meanwhile, and the caller ends at its next suspension.
// (Asio 1.22 would hand the caller's cancellation, on the caller's thread, to the coroutine
// running on `executor`.)
// g++ 12 destroys the captures of a lambda written inside a co_await expression twice, so callers
// name their lambdas before awaiting, and this is a plain function rather than a coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F>> runOn(const asio::any_io_executor& executor, F f) {
  using R = std::invoke_result_t<F>;
  return asio::co_spawn(
      executor, [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); },
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// The same with the result type named by the caller.
template <class R>
asio::awaitable<R> invokeOn(const asio::any_io_executor& executor, std::function<R()> fn) {
  return runOn(executor, std::move(fn));
}

}  // namespace norvane
