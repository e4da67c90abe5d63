// Newcomers of a flooded network: a flood of bare connects from random addresses of fd00::/64 at
// --rate connections a second (0: as fast as --threads threads go), each held open until the host
// closes it, and newcomers from addresses of that /64 they never used: the trusted client
// offering at once, new devices offering 0.2 s and 0.5 s after their connect, bare connects to the
// TLS port (how long the host keeps them) and new devices over TLS. Then a whole IPv4 /24 at its
// limiter's rate (each address 5 connects a minute, each a bare connect to the TLS port held
// open), and how long the host keeps a newcomer's bare TLS connect from an address of its own.

#include <atomic>
#include <cstdio>
#include <deque>
#include <random>
#include <thread>

#include "host_gauge.h"
#include "newcomer_probes.h"
#include "prefix_flood.h"
#include "scenarios.h"
#include "tls_newcomer.h"

namespace norvane::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string freshInPrefix() {
  static std::mt19937_64 random(std::random_device{}());
  return PrefixFlood::randomAddress(random, 0);
}

// How long the host keeps bare connects to its TLS port, one from each of `sources` at once, each
// let go after `limit`: the seconds until each was closed (`limit` when it was not).
std::vector<double> bareTLSConnects(const e2e::SignalingStranger& stranger,
                                    const std::vector<std::string>& sources,
                                    std::chrono::seconds limit) {
  std::vector<double> kept(sources.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto start = Clock::now();
      auto connection = stranger.connect(sources[i], 9473, 2000ms);
      if (!connection) return;
      while (Clock::now() - start < limit &&
             connection->awaitReply(250ms) == e2e::StrangerConnection::Reply::none) {
      }
      kept[i] = secondsSince(start);
    });
  }
  for (auto& thread : threads) thread.join();
  return kept;
}

std::string describeKept(const std::vector<double>& kept) {
  std::string text;
  char item[32];
  for (const double seconds : kept) {
    std::snprintf(item, sizeof item, "%s%.2f", text.empty() ? "" : ", ", seconds);
    text += item;
  }
  return text + " s";
}

// Each kind of newcomer `tries` times from fresh addresses of fd00::/64; one line a kind.
void tryFloodedNewcomers(BenchHost& bench, const std::string& label, int tries,
                         const e2e::SignalingStranger& bare) {
  int answered = 0;
  for (int n = 1; n <= tries; ++n) {
    const TrustedRun run = trustedFrom(bench, label + "-" + std::to_string(n), freshInPrefix(), 1);
    answered += run.answerVerified ? 1 : 0;
  }
  std::printf("  trusted client offering at once: answered %d of %d\n", answered, tries);
  std::fflush(stdout);
  // The trusted sessions' disconnect grace, so that the devices find the host free.
  std::this_thread::sleep_for(22s);
  for (const auto after : {200ms, 500ms}) {
    int reached = 0;
    std::string outcomes;
    for (int n = 1; n <= tries; ++n) {
      const DeviceTry t = newDevice(
          bench, "Device " + label + "." + std::to_string(after.count()) + "." + std::to_string(n),
          freshInPrefix(), after);
      const bool kept =
          t.outcome == DeviceTry::Outcome::prompted || t.outcome == DeviceTry::Outcome::busy;
      reached += kept ? 1 : 0;
      outcomes += std::string(n > 1 ? ", " : "") + DeviceTry::name(t.outcome);
    }
    std::printf("  new device offering %lld ms after its connect: read %d of %d (%s)\n",
                static_cast<long long>(after.count()), reached, tries, outcomes.c_str());
    std::fflush(stdout);
  }
  int tls = 0;
  for (int n = 1; n <= tries; ++n) {
    const DeviceTry t =
        newDeviceOverTLS(bench, "TLS device " + label + "." + std::to_string(n), freshInPrefix());
    tls += t.outcome == DeviceTry::Outcome::prompted || t.outcome == DeviceTry::Outcome::busy;
  }
  std::printf("  new device over TLS (a real TLS-PSK client): read %d of %d\n", tls, tries);
  std::vector<std::string> sources;
  for (int n = 1; n <= tries; ++n) sources.push_back(freshInPrefix());
  std::printf("  bare connects to the TLS port (chance 15 s), kept: %s\n",
              describeKept(bareTLSConnects(bare, sources, 25s)).c_str());
  std::fflush(stdout);
}

}  // namespace

void silentConnections(BenchHost& bench, const Options& options) {
  const auto stranger = bench.makeStrangers("silent-key", 1, "Silent").front();
  const auto tls = newcomerTLSContext(bench.hostFingerprint());
  const struct {
    const char* key;
    const char* name;
    std::uint16_t port;
    bool handshake;
  } kinds[] = {
      {"plain", "bare connects to the plain port", 9471, false},
      {"tls", "bare connects to the TLS port", 9473, false},
      {"handshaken", "TLS connections past their handshake that send nothing", 9473, true},
  };
  int round = 0;
  for (const auto& kind : kinds) {
    if (!options.silentKind.empty() && options.silentKind != kind.key) continue;
    // Within every connection's chance (5 s on the plain port) and the addresses' limits: four
    // connections from each address, fresh addresses each round.
    const auto before = HostGauge::take(bench.hostPid(), bench.root() / "host.log");
    const auto start = Clock::now();
    std::vector<std::unique_ptr<e2e::StrangerConnection>> held;
    std::vector<std::unique_ptr<SSL, decltype(&SSL_free)>> sessions;
    for (int n = 0; n < options.connections; ++n) {
      const int address = round * 1000 + n / 4;
      auto connection = stranger->connect(
          "127.2." + std::to_string(address / 250) + "." + std::to_string(address % 250 + 1),
          kind.port, 1000ms);
      if (!connection) continue;
      if (kind.handshake) {
        sessions.emplace_back(SSL_new(tls->native_handle()), SSL_free);
        SSL_set_fd(sessions.back().get(), connection->descriptor());
        if (SSL_connect(sessions.back().get()) != 1) continue;
      }
      held.push_back(std::move(connection));
    }
    const double openedIn = secondsSince(start);
    // The host has taken them all (its descriptors), then its memory is read.
    const auto deadline = Clock::now() + 3s;
    auto after = HostGauge::take(bench.hostPid(), bench.root() / "host.log");
    while (after.descriptors < before.descriptors + static_cast<int>(held.size()) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      after = HostGauge::take(bench.hostPid(), bench.root() / "host.log");
    }
    std::this_thread::sleep_for(300ms);
    after = HostGauge::take(bench.hostPid(), bench.root() / "host.log");
    const int added = after.descriptors - before.descriptors;
    std::printf(
        "%s: %zu held (opened in %.2f s), the host's descriptors +%d, resident memory +%ld KiB: "
        "%.1f KiB a connection\n",
        kind.name, held.size(), openedIn, added, after.residentKiB - before.residentKiB,
        static_cast<double>(after.residentKiB - before.residentKiB) / std::max(1, added));
    std::fflush(stdout);
    sessions.clear();
    held.clear();
    ++round;
    std::this_thread::sleep_for(25s);
  }
}

void floodedNewcomers(BenchHost& bench, const Options& options) {
  std::string why;
  if (!PrefixFlood::makePrefixUsable(why)) {
    std::printf("fd00::/64 is not usable as source addresses here: %s\n", why.c_str());
    return;
  }
  const auto floodKeys = bench.makeStrangers("flood-keys", 1, "Flooder");
  const auto bare = bench.makeStrangers("bare-key", 1, "Bare").front();
  std::printf("without a flood:\n");
  tryFloodedNewcomers(bench, "quiet", options.tries, *bare);
  std::this_thread::sleep_for(22s);

  for (const double rate : options.rates) {
    std::printf(
        "bare connects from random addresses of fd00::/64, %s, each held open until the host "
        "closes it; newcomers from addresses of that /64 after %d s\n",
        rate > 0
            ? (std::to_string(static_cast<int>(rate)) + " a second").c_str()
            : (std::string("as fast as ") + std::to_string(options.floodThreads) + " threads go")
                  .c_str(),
        options.floodSeconds);
    std::fflush(stdout);
    const std::size_t logBefore = bench.hostLog().size();
    const std::string loadBefore = loadAverage();
    const int threads =
        rate > 0 ? std::max(1, std::min(options.floodThreads, static_cast<int>(rate / 50) + 1))
                 : options.floodThreads;
    HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
    const auto start = Clock::now();
    PrefixFlood flood(floodKeys, 9471, threads, {}, rate, 3000);
    std::this_thread::sleep_for(std::chrono::seconds(options.floodSeconds));
    const std::uint64_t attemptedSoFar = flood.tally().attempted;
    const double floodSoFar = secondsSince(start);
    // The flood alone, before the newcomers' sessions add their own cost.
    std::printf(
        "  after %.0f s: %.0f connects a second; host: %s; %.1f µs of processor time a "
        "connection\n",
        floodSoFar, attemptedSoFar / floodSoFar, gauge.summary().c_str(),
        gauge.coreShare() * floodSoFar * 1e6 / std::max<double>(1, attemptedSoFar));
    std::fflush(stdout);
    tryFloodedNewcomers(bench, "rate-" + std::to_string(static_cast<int>(rate)), options.tries,
                        *bare);
    flood.stop();
    const double seconds = secondsSince(start);
    gauge.stop();
    const auto tally = flood.tally();
    std::printf(
        "  flood: %s; %.0f connects a second over %.0f s\n  host, the newcomers' sessions "
        "included: %s\n",
        tally.describe().c_str(), tally.attempted / seconds, seconds, gauge.summary().c_str());
    std::printf("  load average before %s, after %s; the host's most frequent lines:\n%s",
                loadBefore.c_str(), loadAverage().c_str(),
                commonLines(bench.hostLog().substr(logBefore), 5).c_str());
    std::fflush(stdout);
    // The host lets go of what the flood left.
    std::this_thread::sleep_for(25s);
  }

  // A whole IPv4 /24 at its limiter's rate: 254 addresses, each 5 bare connects to the TLS port a
  // minute, evenly (21 a second), each held until the host closes it.
  std::printf(
      "254 addresses (127.0.90.1-254), each 5 bare connects to the TLS port a minute, held; "
      "bare connects from addresses of their own after %d s\n",
      options.floodSeconds);
  std::fflush(stdout);
  const std::size_t logBefore = bench.hostLog().size();
  HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> attempted{0}, refused{0};
  std::thread network([&] {
    std::deque<std::unique_ptr<e2e::StrangerConnection>> open;
    const auto start = Clock::now();
    for (std::uint64_t n = 0; !stop; ++n) {
      // 254 addresses x 5 a minute: one every 60 / 1270 s, the addresses in turn.
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(n * 60.0 / 1270)));
      auto connection = bare->connect("127.0.90." + std::to_string(n % 254 + 1), 9473, 1000ms);
      ++attempted;
      if (!connection) {
        ++refused;
        continue;
      }
      open.push_back(std::move(connection));
      std::erase_if(open, [](const auto& c) {
        return c->awaitReply(0ms) != e2e::StrangerConnection::Reply::none;
      });
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(options.floodSeconds));
  std::vector<std::string> sources;
  for (int n = 1; n <= options.tries; ++n) sources.push_back("127.0.91." + std::to_string(n));
  std::printf("  bare connects to the TLS port (chance 15 s), kept: %s\n",
              describeKept(bareTLSConnects(*bare, sources, 25s)).c_str());
  stop = true;
  network.join();
  gauge.stop();
  std::printf("  the /24: %llu connects, %llu not connected\n  host: %s; log %.1f KB a minute\n",
              static_cast<unsigned long long>(attempted.load()),
              static_cast<unsigned long long>(refused.load()), gauge.summary().c_str(),
              gauge.logBytesAMinute() / 1000);
  std::printf("  the host's most frequent lines:\n%s",
              commonLines(bench.hostLog().substr(logBefore), 5).c_str());
}

}  // namespace norvane::bench
