// Terminal round trip: from handing "echo x" to the service until the shell's answer reaches the
// sender (the control channel stands beside it). Prints the median and spread of 100 trips.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "async/executors.h"
#include "host_app/services/host_terminal_service.h"

using namespace norvane;
using Clock = std::chrono::steady_clock;

int main() {
  setenv("SHELL", "/bin/sh", 1);
  IoPool pool(1, "terminal-bench");
  auto service = HostTerminalService::create(pool.executor());
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  service->setSendEnvelope([&](const DataChannelEnvelope& envelope) {
    if (envelope.kind != DataChannelMessageKind::terminalOutput) return;
    const auto output = envelope.decodeTerminalOutput();
    std::lock_guard guard(mutex);
    text.append(output.data.begin(), output.data.end());
    changed.notify_all();
  });
  const Uuid session = Uuid::random(), terminal = Uuid::random();
  service->handleOpen({session, terminal, 0, 0, std::nullopt});

  // The pty echoes the command ("echo x\r\n"); the answer is the next "x\r\n" (a prompt may come
  // between them).
  auto answered = [&] {
    const auto echoed = text.find("echo x\r\n");
    return echoed != std::string::npos && text.find("x\r\n", echoed + 8) != std::string::npos;
  };
  auto roundTrip = [&]() -> std::chrono::duration<double, std::milli> {
    std::unique_lock lock(mutex);
    text.clear();
    lock.unlock();
    const std::string input = "echo x\n";
    const auto start = Clock::now();
    service->handleInput({session, terminal, Bytes(input.begin(), input.end())});
    lock.lock();
    if (!changed.wait_for(lock, std::chrono::seconds(10), answered)) {
      std::fprintf(stderr, "no answer within 10 s\n");
      std::exit(1);
    }
    return Clock::now() - start;
  };
  roundTrip();  // the shell's start-up and first prompt are not part of a trip
  std::vector<double> trips;
  for (int i = 0; i < 100; ++i) trips.push_back(roundTrip().count());
  std::sort(trips.begin(), trips.end());
  std::printf("terminal round trip over %zu trips: p50 %.3f ms, p90 %.3f ms, max %.3f ms\n",
              trips.size(), trips[trips.size() / 2], trips[trips.size() * 9 / 10], trips.back());
  service->shutdown();
  return 0;
}
