#pragma once

// For view-model tests with the core on a thread of its own (as in the application) and the test
// on the GUI thread: wait for the GUI to catch up, and run something on the core.

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <thread>

#include <asio/post.hpp>

#include "async/executors.h"

namespace norvane::test {

// Processes GUI events until `done()` holds, giving up after a few seconds; returns done().
template <class Predicate>
bool processEventsUntil(Predicate done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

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
