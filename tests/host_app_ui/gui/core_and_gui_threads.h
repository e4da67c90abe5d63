#pragma once

// For view-model tests with the core on a thread of its own (as in the application) and the test
// on the GUI thread: wait for the GUI to catch up, and run something on the core.

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <thread>

#include <asio/post.hpp>

#include "../process_events_until.h"
#include "async/executors.h"

namespace norvane::test {

// Runs `f` on the core and waits for it.
template <class F>
void onCore(MainExecutor& core, F f) {
  std::promise<void> done;
  asio::post(core.executor(), [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

// A few rounds of the core, so that coroutines it resumed have run (and posted what they took).
inline void settleCore(MainExecutor& core) {
  for (int i = 0; i < 5; ++i) onCore(core, [] {});
}

}  // namespace norvane::test
