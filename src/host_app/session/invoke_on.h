#pragma once

#include <functional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace norvane {

namespace detail {
template <class R>
asio::awaitable<R> callInCoroutine(std::function<R()> fn) {
  if constexpr (std::is_void_v<R>) {
    fn();
    co_return;
  } else {
    co_return fn();
  }
}
}  // namespace detail

// Runs a blocking call on `executor` (a worker thread) and resumes the caller on its own
// executor with the result or the exception. The call itself cannot be interrupted.
template <class R>
asio::awaitable<R> invokeOn(const asio::any_io_executor& executor, std::function<R()> fn) {
  auto work = detail::callInCoroutine<R>(std::move(fn));
  co_return co_await asio::co_spawn(executor, std::move(work), asio::use_awaitable);
}

}  // namespace norvane
