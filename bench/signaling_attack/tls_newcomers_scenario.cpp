// New devices offering over the TLS port, with and without a flood of bare connects to that port
// from a whole IPv6 /64.

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "../../tests/app/signaling_stranger.h"
#include "host_gauge.h"
#include "prefix_flood.h"
#include "scenarios.h"
#include "tls_newcomer.h"

namespace norvane::bench {

using namespace std::chrono_literals;

namespace {

// The host's log as of a moment ago, read by one thread for every newcomer that asks.
class LogWatch {
 public:
  explicit LogWatch(const BenchHost& bench)
      : thread_([this, &bench] {
          while (!stop_) {
            std::string log = bench.hostLog();
            {
              std::lock_guard lock(mutex_);
              log_ = std::move(log);
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~LogWatch() {
    stop_ = true;
    thread_.join();
  }
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return log_.find(text) != std::string::npos;
  }

 private:
  mutable std::mutex mutex_;
  std::string log_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

void tlsNewcomers(BenchHost& bench, const Options& options) {
  std::string why;
  if (!PrefixFlood::makePrefixUsable(why)) {
    std::printf("fd00::/64 is not usable as source addresses here: %s\n", why.c_str());
    return;
  }
  const auto tls = newcomerTLSContext(bench.hostFingerprint());
  const LogWatch log(bench);
  const auto flooder = bench.makeStrangers("bare-key", 1, "Flooder");
  std::printf(
      "%d new clients (a key and an IPv4 address each, half a second apart) offer over TLS "
      "port 9473; "
      "the flood: %d threads of bare connects to 9473 from random fd00::/64 addresses, "
      "begun 3 s before\n",
      options.newcomers, options.floodThreads);
  int phase = 0;
  for (const bool flooding : {false, true}) {
    for (const int limit : options.tryLimits) {
      ++phase;
      std::vector<std::unique_ptr<e2e::SignalingStranger>> newcomers;
      for (int i = 0; i < options.newcomers; ++i) {
        newcomers.push_back(std::make_unique<e2e::SignalingStranger>(
            bench.root() / "newcomers" / (std::to_string(phase) + "-" + std::to_string(i)),
            "Newcomer " + std::to_string(phase) + "." + std::to_string(i + 1)));
      }
      std::unique_ptr<PrefixFlood> flood;
      if (flooding) {
        flood = std::make_unique<PrefixFlood>(flooder, 9473, options.floodThreads, nullptr);
        std::this_thread::sleep_for(3s);
      }
      const HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
      std::vector<NewcomerTry> tries(newcomers.size());
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < newcomers.size(); ++i) {
        // One after another, each a try of its own beside the others.
        if (i > 0) std::this_thread::sleep_for(500ms);
        threads.emplace_back([&, i] {
          const std::string from =
              "127.0." + std::to_string(30 + phase) + "." + std::to_string(i + 1);
          const std::string prompt = "Pairing request from \"Newcomer " + std::to_string(phase) +
                                     "." + std::to_string(i + 1) + "\"";
          tries[i] = tryOverTLS(
              *newcomers[i], from, *tls, [&] { return log.contains(prompt); },
              std::chrono::seconds(limit));
        });
      }
      for (auto& thread : threads) thread.join();
      if (flood) flood->stop();

      std::map<NewcomerTry::Outcome, int> outcomes;
      int reached = 0;
      double slowest = 0;
      for (const auto& t : tries) {
        ++outcomes[t.outcome];
        reached += t.reachedHost() ? 1 : 0;
        if (t.reachedHost()) slowest = std::max(slowest, t.seconds);
      }
      std::printf("%d s per try, %s: %d of %zu reached the host (slowest after %.2f s):", limit,
                  flooding ? "with the flood" : "without a flood", reached, tries.size(), slowest);
      for (const auto& [outcome, count] : outcomes)
        std::printf(" %s %d,", NewcomerTry::name(outcome), count);
      std::printf(" host %d descriptors at most\n", gauge.peak().descriptors);
      if (flood) std::printf("  flood: %s\n", flood->tally().describe().c_str());
      std::fflush(stdout);
      // The host lets go of this phase's connections before the next.
      std::this_thread::sleep_for(2s);
    }
  }
}

}  // namespace norvane::bench
