// Offers (or signed junk) from a whole IPv6 /64 while a stranger's prompt waits, and a trusted
// client offering in the middle.

#include <cstdio>
#include <thread>

#include "../../tests/app/signaling_stranger.h"
#include "host_gauge.h"
#include "prefix_flood.h"
#include "scenarios.h"

namespace norvane::bench {

using namespace std::chrono_literals;

namespace {

// Waits for the stranger's prompt; the connection that raised it, or none.
std::unique_ptr<e2e::StrangerConnection> raisePrompt(BenchHost& bench,
                                                     const e2e::SignalingStranger& stranger) {
  auto connection = stranger.connect("127.0.0.2");
  if (!connection || !connection->sendOffer()) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (bench.prompts() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  return bench.prompts() > 0 ? std::move(connection) : nullptr;
}

}  // namespace

void prefixFlood(BenchHost& bench, const Options& options) {
  std::string why;
  if (!PrefixFlood::makePrefixUsable(why)) {
    std::printf("fd00::/64 is not usable as source addresses here: %s\n", why.c_str());
    return;
  }
  std::printf("fd00::/64: a connection from any of its addresses arrives with that address\n");
  const e2e::SignalingStranger stranger(bench.root() / "stranger", "Stranger");
  const auto prompt = raisePrompt(bench, stranger);
  if (!prompt) {
    std::printf("no stranger's prompt raised\n");
    return;
  }
  const auto strangers = bench.makeStrangers("flood-keys", options.keys, "Flooder");
  std::printf(
      "the stranger's prompt waits; %d threads send from random fd00::/64 addresses for %d s, "
      "each connection 16 pipelined signed %s, signed with %s\n",
      options.floodThreads, options.floodSeconds,
      options.junk ? "candidates for a session nobody has" : "client offers",
      strangers.size() == 1 ? "one stranger key"
                            : (std::to_string(strangers.size()) + " keys in turn").c_str());
  const auto payload = [junk = options.junk](e2e::StrangerConnection& connection) {
    if (junk) return connection.candidateFrames(16, Uuid::random());
    std::string offers;
    for (int i = 0; i < 16; ++i) offers += connection.offerFrame();
    return offers;
  };

  const std::string loadBefore = loadAverage();
  const std::uintmax_t logBefore = bench.hostLogBytes();
  const std::size_t logTextBefore = bench.hostLog().size();
  const auto start = std::chrono::steady_clock::now();
  const auto flood = std::make_unique<PrefixFlood>(strangers, 9471, options.floodThreads, payload);
  HostGauge gauge(bench.hostPid(), bench.root() / "host.log", 5s, [&] {
    return "attacker " + std::to_string(flood->tally().attempted) + " connections";
  });

  TrustedRun run;
  double offeredAt = 0;
  std::thread trusted([&] {
    std::this_thread::sleep_until(start + std::chrono::seconds(options.floodSeconds) / 2);
    offeredAt = secondsSince(start);
    run = bench.runTrusted("prefix-flood", options.sessionSeconds, "127.0.0.1", 90s);
  });
  std::this_thread::sleep_until(start + std::chrono::seconds(options.floodSeconds));
  flood->stop();
  const double floodSeconds = secondsSince(start);
  const std::uintmax_t logAtEnd = bench.hostLogBytes();
  trusted.join();
  // The host works through connections it took before the flood ended: until its log has not
  // grown for 3 s.
  std::uintmax_t logAfter = bench.hostLogBytes();
  for (auto still = std::chrono::steady_clock::now();
       secondsSince(still) < 3 && secondsSince(start) < floodSeconds + 300;) {
    std::this_thread::sleep_for(250ms);
    if (const auto now = bench.hostLogBytes(); now != logAfter) {
      logAfter = now;
      still = std::chrono::steady_clock::now();
    }
  }
  const double quietAfter = secondsSince(start) - 3;
  gauge.stop();

  const auto tally = flood->tally();
  std::printf("attacker: %s; %.0f connections a second\n", tally.describe().c_str(),
              tally.attempted / floodSeconds);
  std::printf("trusted client started %.1f s into the flood: %s; %s\n", offeredAt,
              run.answerVerified ? "answered" : "NOT answered", run.describe().c_str());
  std::printf(
      "host log: +%ju bytes during the %.1f s flood (%.0f KB a minute), +%ju bytes "
      "more until it went quiet %.1f s after the flood began (%.0f KB a minute in all)\n",
      logAtEnd - logBefore, floodSeconds, (logAtEnd - logBefore) / 1000.0 * 60 / floodSeconds,
      logAfter - logAtEnd, quietAfter, (logAfter - logBefore) / 1000.0 * 60 / quietAfter);
  const std::string added = bench.hostLog().substr(logTextBefore);
  std::printf("  %zu lines, the most frequent:\n%s", occurrences(added, "\n"),
              commonLines(added, 6).c_str());
  std::printf("host: %s\n", gauge.summary().c_str());
  std::printf("load average before the flood %s, after it %s\n", loadBefore.c_str(),
              loadAverage().c_str());
}

}  // namespace norvane::bench
