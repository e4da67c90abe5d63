#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace norvane {

// Runs `f` on `executor` (a worker thread, or main) and resumes the caller on its own executor
// with the result or the exception. The call itself cannot be interrupted.
// g++ 12 destroys the captures of a lambda written inside a co_await expression twice, so callers
// name their lambdas before awaiting, and this is a plain function rather than a coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F>> runOn(const asio::any_io_executor& executor, F f) {
  using R = std::invoke_result_t<F>;
  return asio::co_spawn(
      executor, [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); },
      asio::use_awaitable);
}

// The same with the result type named by the caller.
template <class R>
asio::awaitable<R> invokeOn(const asio::any_io_executor& executor, std::function<R()> fn) {
  return runOn(executor, std::move(fn));
}

}  // namespace norvane
