// Connections a stranger holds open after an offer the host refuses, at a low descriptor limit,
// while a trusted client starts sessions.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "../../tests/app/signaling_stranger.h"
#include "host_gauge.h"
#include "scenarios.h"

namespace norvane::bench {

using namespace std::chrono_literals;
using Reply = e2e::StrangerConnection::Reply;

namespace {

// The stranger's connections and how many of them the host has closed.
class HeldConnections {
 public:
  void add(std::unique_ptr<e2e::StrangerConnection> connection) {
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // Looks at each once (the host's closing is seen as the end of its stream).
  std::size_t closedByHost() {
    std::lock_guard lock(mutex_);
    std::size_t closed = 0;
    for (auto& connection : connections_) closed += connection->awaitReply(0ms) == Reply::closed;
    return closed;
  }
  void release() {
    std::lock_guard lock(mutex_);
    connections_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<e2e::StrangerConnection>> connections_;
};

enum class Phase { before, opening, held, released };

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::before:
      return "not opened yet";
    case Phase::opening:
      return "being opened";
    case Phase::held:
      return "held";
    case Phase::released:
      return "released";
  }
  return "?";
}

}  // namespace

void held(BenchHost& bench, const Options& options) {
  const int period = options.periodSeconds.value_or(8);
  const int perAddress = (options.connections + options.addresses - 1) / options.addresses;
  // Made first: making a key is the stranger's cost, not the host's.
  const auto keysStart = std::chrono::steady_clock::now();
  const auto strangers = bench.makeStrangers("held-keys", options.connections, "Stranger");
  std::printf(
      "%d stranger keys made in %.1f s; %d connections from %d addresses (%d each at "
      "most; the host admits 5 a minute from one), one role-host offer each\n",
      options.connections, secondsSince(keysStart), options.connections, options.addresses,
      perAddress);

  HeldConnections connections;
  std::atomic<Phase> phase{Phase::before};
  std::atomic<int> trustedStarted{0}, trustedTried{0};
  const auto begin = std::chrono::steady_clock::now();
  HostGauge gauge(bench.hostPid(), bench.root() / "host.log", 5s, [&] {
    return "stranger " + std::to_string(connections.size()) + " connections, " +
           std::to_string(connections.closedByHost()) + " closed by the host; trusted " +
           std::to_string(trustedStarted.load()) + " of " + std::to_string(trustedTried.load()) +
           " started";
  });

  // The trusted client starts a session at each multiple of the period; one waiting for its
  // answer holds the next back. It comes from 127.0.0.1 and ::1 in turn (a client's source on
  // loopback is one of the two, whatever 127/8 address it connects to), so that the host's
  // per-address limit of 5 a minute does not turn it away.
  std::atomic<bool> stop{false};
  struct Attempt {
    Phase phase;
    double startedAt;
    TrustedRun run;
  };
  std::mutex attemptsMutex;
  std::vector<Attempt> attempts;
  std::thread trusted([&] {
    for (int n = 0; !stop; ++n) {
      // The next slot of the period; those a waiting session took are skipped.
      const auto slots = n == 0 ? 0 : static_cast<int>(std::ceil(secondsSince(begin) / period));
      const auto due = begin + std::chrono::seconds(period) * slots;
      while (!stop && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(50ms);
      if (stop) break;
      const Phase at = phase;
      const double startedAt = secondsSince(begin);
      const TrustedRun run = bench.runTrusted("held-" + std::to_string(n), options.sessionSeconds,
                                              n % 2 == 0 ? "127.0.0.1" : "::1", 90s);
      ++trustedTried;
      trustedStarted += run.started() ? 1 : 0;
      {
        std::lock_guard lock(attemptsMutex);
        attempts.push_back({at, startedAt, run});
      }
      std::printf("trusted session %d at %5.1f s (stranger's connections %s): %s; %s\n", n + 1,
                  startedAt, phaseName(at), run.started() ? "started" : "did NOT start",
                  run.describe().c_str());
      std::fflush(stdout);
    }
  });

  // The first session shows the host before the stranger comes.
  while (trustedTried == 0) std::this_thread::sleep_for(50ms);
  phase = Phase::opening;
  const double openingAt = secondsSince(begin);
  int connectFailed = 0, sendFailed = 0;
  for (int i = 0; i < options.connections; ++i) {
    const int a = i % options.addresses;
    const std::string address =
        "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
    auto connection = strangers[i]->connect(address, 9471, 2000ms);
    if (!connection) {
      ++connectFailed;
      continue;
    }
    if (!connection->sendOffer(QuellbrookRole::host)) ++sendFailed;
    connections.add(std::move(connection));
  }
  const double openedAfter = secondsSince(begin);
  phase = Phase::held;
  std::printf(
      "stranger: %zu connections open at %.1f s, opened in %.1f s (%d could not "
      "connect, %d could not send their offer); holding them %d s\n",
      connections.size(), openedAfter, openedAfter - openingAt, connectFailed, sendFailed,
      options.holdSeconds);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(options.holdSeconds));
  const std::size_t closed = connections.closedByHost();
  const auto heldGauge = gauge.latest();
  std::printf(
      "at the end of the hold (%.1f s): %zu of %zu connections closed by the host; host "
      "%d descriptors, %.1f MB resident\n",
      secondsSince(begin), closed, connections.size(), heldGauge.descriptors,
      heldGauge.residentKiB / 1024.0);
  connections.release();
  phase = Phase::released;
  const double releasedAt = secondsSince(begin);
  std::fflush(stdout);
  // Long enough for a session after the release, and for one that waited to end.
  std::this_thread::sleep_for(std::chrono::seconds(std::max(30, 3 * period)));
  stop = true;
  trusted.join();
  gauge.stop();

  const std::string log = bench.hostLog();
  std::printf("host: %s\n", gauge.summary().c_str());
  std::printf(
      "host log: %zu \"Too many open files\" lines, %zu \"Rejected offer from non-client "
      "signaling role\" lines, %zu \"Rate limited\" lines, %ju bytes\n",
      occurrences(log, "Too many open files"),
      occurrences(log, "Rejected offer from non-client signaling role"),
      occurrences(log, "Rate limited"), bench.hostLogBytes());
  for (const Phase p : {Phase::before, Phase::opening, Phase::held, Phase::released}) {
    int tried = 0, started = 0, answeredBeforeRelease = 0;
    for (const auto& a : attempts) {
      if (a.phase != p) continue;
      ++tried;
      started += a.run.started() ? 1 : 0;
      answeredBeforeRelease +=
          a.run.answerVerified && a.startedAt + *a.run.answerVerified < releasedAt;
    }
    std::printf(
        "trusted sessions begun while the stranger's connections were %s: %d tried, %d "
        "started, %d answered before the release at %.1f s\n",
        phaseName(p), tried, started, answeredBeforeRelease, releasedAt);
  }
}

}  // namespace norvane::bench
