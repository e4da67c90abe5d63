#pragma once

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace norvane::test {

// Runs the Qt loop until `done` holds; false when it never did within `limit`, a guard against a
// hang only: a view test program shares a busy machine with whole hosts and their clients.
template <class Predicate>
bool processEventsUntil(Predicate done,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace norvane::test
