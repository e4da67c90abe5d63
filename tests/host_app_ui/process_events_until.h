#pragma once

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace norvane::test {

// Runs the Qt loop until `done` holds; false when it never did within `limit` (generous: nothing
// here measures speed).
template <class Predicate>
bool processEventsUntil(Predicate done,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace norvane::test
