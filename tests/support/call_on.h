#pragma once

// Runs `f` on an executor (anything with post()) and waits for its result: for tests that read or
// change state owned by another thread. Never from that executor's own thread.

#include <future>
#include <type_traits>

namespace norvane::test {

template <class Executor, class F>
auto callOn(Executor& executor, F f) {
  std::promise<decltype(f())> done;
  auto result = done.get_future();
  executor.post([&] {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      done.set_value();
    } else {
      done.set_value(f());
    }
  });
  return result.get();
}

}  // namespace norvane::test
