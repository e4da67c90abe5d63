// Newcomers while strangers hold what they can: connections that each sent one byte, a flood from
// the newcomers' own IPv6 /64, one key's signed offers from many addresses, and a trusted
// client's own reconnects; and all of them at once, with what the host holds meanwhile.

#include <cstdio>
#include <random>
#include <thread>

#include "host_gauge.h"
#include "newcomer_probes.h"
#include "prefix_flood.h"
#include "scenarios.h"
#include "stranger_holders.h"

namespace norvane::bench {

using namespace std::chrono_literals;

namespace {

// Longer than a connection has to show its first frame: the holders are past their chance.
constexpr auto kHoldersSettle = 8s;

std::string ipv4(int third, int n) {
  return "127.0." + std::to_string(third) + "." + std::to_string(n);
}

// A fresh address of fd00:0:0:`subnet`::/64 for each call.
std::string freshIn(unsigned subnet) {
  static std::mt19937_64 random(std::random_device{}());
  return PrefixFlood::randomAddress(random, subnet);
}

bool prefixUsable() {
  std::string why;
  if (PrefixFlood::makePrefixUsable(why)) return true;
  std::printf("fd00::/48 is not usable as source addresses here: %s\n", why.c_str());
  return false;
}

}  // namespace

void oneByteHolders(BenchHost& bench, const Options& options) {
  const bool ipv6 = prefixUsable();
  const auto stranger = bench.makeStrangers("holder-key", 1, "Holder").front();
  const struct {
    const char* name;
    std::function<std::string(std::uint64_t)> source;
  } phases[] = {
      {"13 IPv4 addresses", [](std::uint64_t n) { return ipv4(40, static_cast<int>(n % 13 + 1)); }},
      {"two /64s", [](std::uint64_t n) { return freshIn(1 + n % 2); }},
  };
  int phase = 0;
  for (const auto& p : phases) {
    ++phase;
    if (!ipv6 && phase == 2) break;
    std::printf(
        "16 connections that each sent one byte, renewed every 17 s, from %s; newcomers from "
        "addresses of their own after %lld s\n",
        p.name, static_cast<long long>(kHoldersSettle.count()));
    std::fflush(stdout);
    OneByteHolders holders(stranger, p.source);
    std::this_thread::sleep_for(kHoldersSettle);
    HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
    tryNewcomers(bench, "holders-" + std::to_string(phase), options.tries,
                 [&](const std::string& kind, int n) {
                   return ipv4(kind == "trusted" ? 41 : kind == "device" ? 42 : 43, phase * 20 + n);
                 });
    gauge.stop();
    holders.stop();
    std::printf("holders: %s\nhost: %s\n", holders.tally().describe().c_str(),
                gauge.summary().c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(2s);
  }
}

void offerFlood(BenchHost& bench, const Options& options) {
  const auto stranger = bench.makeStrangers("offer-key", 1, "Offerer").front();
  std::printf(
      "one stranger key offers every 0.1 s from 200 addresses, each connection held 2 s; the "
      "trusted client starts %d sessions, from 127.0.0.1 and ::1 in turn\n",
      options.sessions);
  OfferFlood flood(stranger, 200, 100ms, 2000ms);
  HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
  std::this_thread::sleep_for(5s);
  int started = 0;
  for (int i = 0; i < options.sessions; ++i) {
    const TrustedRun run =
        bench.runTrusted("offer-flood-" + std::to_string(i), options.sessionSeconds,
                         i % 2 == 0 ? "127.0.0.1" : "::1", 60s);
    started += run.started() ? 1 : 0;
    std::printf("  session %d: %s; %s\n", i + 1, run.started() ? "started" : "did NOT start",
                run.describe().c_str());
    std::fflush(stdout);
  }
  flood.stop();
  gauge.stop();
  std::printf("trusted sessions started: %d of %d\nstranger: %s\nhost: %s\n", started,
              options.sessions, flood.tally().describe().c_str(), gauge.summary().c_str());
}

void neighbourFlood(BenchHost& bench, const Options& options) {
  if (!prefixUsable()) return;
  const auto stranger = bench.makeStrangers("neighbour-key", 1, "Neighbour").front();
  const struct {
    const char* name;
    double perSecond;
    NeighbourFlood::Each each;
  } paces[] = {
      {"40 a minute, each held open", 40.0 / 60, NeighbourFlood::Each::heldOpen},
      {"15 a second, each sending a byte and closing", 15, NeighbourFlood::Each::byteAndClose},
  };
  int phase = 0;
  for (const auto& pace : paces) {
    ++phase;
    std::printf(
        "connects from random addresses of fd00::/64, %s; newcomers from addresses of "
        "that /64 they never used, %d s into it\n",
        pace.name, options.floodSeconds);
    std::fflush(stdout);
    const std::size_t logBefore = bench.hostLog().size();
    NeighbourFlood flood(stranger, pace.perSecond, pace.each);
    {
      // The flood alone, before the newcomers' sessions add their own cost.
      HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
      std::this_thread::sleep_for(std::chrono::seconds(options.floodSeconds));
      gauge.stop();
      std::printf("host during the flood alone: %s\n", gauge.summary().c_str());
    }
    tryNewcomers(bench, "neighbours-" + std::to_string(phase), options.tries,
                 [](const std::string&, int) { return freshIn(0); });
    flood.stop();
    std::printf("flood: %s\n", flood.tally().describe().c_str());
    std::printf("after the flood:\n");
    tryNewcomers(bench, "after-" + std::to_string(phase), 1,
                 [](const std::string&, int) { return freshIn(0); });
    const std::string added = bench.hostLog().substr(logBefore);
    std::printf("  the host's most frequent lines meanwhile:\n%s", commonLines(added, 5).c_str());
    std::fflush(stdout);
  }

  // What a high connect rate from one /64 costs: each connection an accept and a short read.
  std::printf(
      "as fast as %d threads connect from random addresses of fd00::/64, each sending a "
      "byte and closing, for 20 s\n",
      options.floodThreads);
  std::fflush(stdout);
  const std::size_t logBefore = bench.hostLog().size();
  const auto floodKeys = bench.makeStrangers("neighbour-flood-keys", 1, "Neighbour");
  HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
  const auto start = std::chrono::steady_clock::now();
  PrefixFlood flood(floodKeys, 9471, options.floodThreads,
                    [](e2e::StrangerConnection&) { return std::string(1, '\0'); });
  std::this_thread::sleep_for(20s);
  flood.stop();
  const double seconds = secondsSince(start);
  gauge.stop();
  const auto tally = flood.tally();
  std::printf(
      "attacker: %s; %.0f connections a second\nhost: %s; %.1f µs of processor time a "
      "connection\n",
      tally.describe().c_str(), tally.attempted / seconds, gauge.summary().c_str(),
      gauge.coreShare() * seconds * 1e6 / std::max<double>(1, tally.attempted));
  std::printf("  the host's most frequent lines meanwhile:\n%s",
              commonLines(bench.hostLog().substr(logBefore), 5).c_str());
}

void trustedReconnects(BenchHost& bench, const Options& options) {
  const std::string source = ipv4(60, 1);
  std::printf("the trusted client starts %d sessions one after another from %s\n", options.sessions,
              source.c_str());
  const auto begin = std::chrono::steady_clock::now();
  int started = 0;
  for (int i = 0; i < options.sessions; ++i) {
    const double at = secondsSince(begin);
    const TrustedRun run =
        trustedFrom(bench, "reconnect-" + std::to_string(i), source, options.sessionSeconds);
    started += run.started() ? 1 : 0;
    std::printf("  session %d at %5.1f s: %s; %s\n", i + 1, at,
                run.started() ? "started" : "did NOT start", run.describe().c_str());
    std::fflush(stdout);
  }
  std::printf("sessions started: %d of %d within %.1f s; host log: %zu \"Rate limited\" lines\n",
              started, options.sessions, secondsSince(begin),
              occurrences(bench.hostLog(), "Rate limited"));
}

void allAtOnce(BenchHost& bench, const Options& options) {
  if (!prefixUsable()) return;
  const auto holderKey = bench.makeStrangers("holder-key", 1, "Holder").front();
  const auto neighbourKey = bench.makeStrangers("neighbour-key", 1, "Neighbour").front();
  const auto offerKey = bench.makeStrangers("offer-key", 1, "Offerer").front();
  std::printf(
      "for %d s at once: one-byte holders from 13 IPv4 addresses and from two /64s, connects "
      "from fd00::/64 at 15 a second (a byte each), one key's offers every 0.1 s from 200 "
      "addresses (held 2 s); a new device and the trusted client every 30 s from addresses of "
      "their "
      "own\n",
      options.floodSeconds);
  std::fflush(stdout);
  OneByteHolders ipv4Holders(
      holderKey, [](std::uint64_t n) { return ipv4(40, static_cast<int>(n % 13 + 1)); });
  OneByteHolders prefixHolders(holderKey, [](std::uint64_t n) { return freshIn(1 + n % 2); });
  NeighbourFlood neighbours(neighbourKey, 15, NeighbourFlood::Each::byteAndClose);
  OfferFlood offers(offerKey, 200, 100ms, 2000ms);
  HostGauge gauge(bench.hostPid(), bench.root() / "host.log", 10s, [&] {
    return "holders " + std::to_string(ipv4Holders.tally().closedByHost) + "+" +
           std::to_string(prefixHolders.tally().closedByHost) + " closed by the host";
  });
  const auto begin = std::chrono::steady_clock::now();
  int tries = 0, trusted = 0, devices = 0;
  // A round each 30 s: the device first, as the trusted session's disconnect grace follows it.
  for (int n = 1; secondsSince(begin) < options.floodSeconds; ++n) {
    const auto round = std::chrono::steady_clock::now();
    const bool fromPrefix = n % 2 == 0;
    const DeviceTry device =
        newDevice(bench, "Device all." + std::to_string(n), fromPrefix ? freshIn(0) : ipv4(45, n));
    const std::string from = fromPrefix ? freshIn(0) : ipv4(44, n);
    const TrustedRun run = trustedFrom(bench, "all-" + std::to_string(n), from, 1);
    ++tries;
    trusted += run.answerVerified ? 1 : 0;
    devices += device.outcome == DeviceTry::Outcome::prompted ? 1 : 0;
    std::printf("  %5.1f s: new device %s; trusted client from %s %s\n", secondsSince(begin),
                DeviceTry::name(device.outcome), from.c_str(),
                run.answerVerified ? "answered" : "NOT answered");
    std::fflush(stdout);
    std::this_thread::sleep_until(round + 30s);
  }
  gauge.stop();
  std::printf("trusted client answered %d of %d, new devices prompted %d of %d\n", trusted, tries,
              devices, tries);
  std::printf(
      "one-byte holders (IPv4): %s\none-byte holders (/64s): %s\nneighbours: %s\n"
      "offers: %s\nhost: %s\n",
      ipv4Holders.tally().describe().c_str(), prefixHolders.tally().describe().c_str(),
      neighbours.tally().describe().c_str(), offers.tally().describe().c_str(),
      gauge.summary().c_str());
}

}  // namespace norvane::bench
