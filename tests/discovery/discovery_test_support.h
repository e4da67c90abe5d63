#pragma once

// Driving the discovery classes in tests: coroutines on a manual io_context interleaved with the
// fake platform's queue, and draining event streams.

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "async/broadcaster.h"
#include "fake_bonjour_platform.h"

namespace norvane::testing {

// Runs `work` to completion, running the context's handlers and the platform's queue in turn.
template <class T>
T runWith(asio::io_context& context, FakeBonjourPlatform& platform, asio::awaitable<T> work) {
  // The completion runs on the context (use_future would complete on another thread).
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(context, std::move(work), [&](std::exception_ptr e) { error = e, done = true; });
  } else {
    asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
      error = e, done = true;
      if (!e) result.emplace(std::move(value));
    });
  }
  for (int round = 0; round < 1000 && !done; ++round) {
    do {
      context.restart();
    } while (context.poll() > 0);
    if (!done) platform.runQueue();
  }
  if (!done) throw std::runtime_error("coroutine did not finish");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T>
std::vector<T> drain(typename Broadcaster<T>::Subscription& subscription) {
  std::vector<T> out;
  while (auto item = subscription.tryNext()) out.push_back(std::move(*item));
  return out;
}

}  // namespace norvane::testing
