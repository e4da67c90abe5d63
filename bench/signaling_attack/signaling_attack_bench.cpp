// What a stranger on the network does to trusted clients through the signaling ports, against a
// whole host (`norvane-host --headless`, or another build's binary given with --host-binary) in
// a network namespace of our own, with a trusted loopback client and strangers that sign with
// keys they made themselves. Each scenario reports what happened and measures, never asserts.
//
//   sessions      The trusted client starts a session every --period seconds (default 25,
//                 --sessions of them), while the stranger, from one address, holds the pairing
//                 prompt and offers again the moment the host closes its prompt's connection;
//                 after a busy answer it tries again after --busy-wait seconds (default the
//                 host's retry-after, 5 s), as far as the host's per-address limit lets it. Each
//                 session streams --session-seconds (1), and the host waits out its 20 s
//                 disconnect grace after it; --stranger-addresses N spreads the stranger over N
//                 addresses; --no-stranger runs the sessions alone.
//   flood         --rounds times: the stranger's offer raises a prompt, a second stranger
//                 connection sends 300 signed candidates for a session nobody has, the trusted
//                 client offers, and the moment the host closes the prompt's connection 600 more
//                 follow.
//   rejected      The stranger's prompt is rejected (the reject URL, as the user would), and the
//                 stranger offers again at once and then every 5 s, from its address and two
//                 others in turn (each inside the per-address limit): what it gets, and when the
//                 next prompt comes.
//   held          With the host's descriptor limit at --nofile (default 1,024), --connections
//                 (1,200) connections from --addresses (300) loopback addresses, each with a key
//                 of its own and one signed offer sent as role `host`, all kept open --hold
//                 seconds (60) and then closed; meanwhile the trusted client starts a session
//                 every --period seconds (default 8; a session waiting for its answer holds the
//                 next back), from 127.0.0.1 and ::1 in turn. The host's descriptors, memory and
//                 log, what it closed, and the sessions before, while and after they are held.
//                 A sanitized host ends at its descriptor limit (the sanitizer's own checks need
//                 descriptors): give this one an unsanitized build's host.
//   prefix-flood  While a stranger's prompt waits, --threads (3) threads open connections from
//                 random fd00::/64 addresses for --flood-seconds (40), each connection sending 16
//                 pipelined signed client offers (--junk: signed candidates for a session nobody
//                 has) signed with one stranger key (--keys N: N keys in turn); the trusted
//                 client offers from 127.0.0.1 in the middle. Its answer time, the host's log
//                 growth, descriptors and memory, and what the attacker's connections met.
//   replay        The trusted client's session goes through a relay that keeps its offer's
//                 bytes; a stranger sends --messages (600) signed candidates with fresh ids of
//                 its own key(s) on --replay-connections (1) connections, and once the host has
//                 read them the kept offer is sent on a new connection: what the replayer gets,
//                 and what becomes of the trusted client's connection and session.
//   replay-clock  The trusted client's offer goes with a sentAt --ahead seconds (20) ahead of the
//                 host's clock (re-signed with the client's key on its way) and is sent again
//                 --replay-after seconds (31) after it went; the same report.
//   replay-fill   140 fresh stranger keys send 32 signed candidates each, sentAt 25 s ahead of
//                 the host's clock (so the host keeps each id 55 s), from 140 addresses within
//                 12 s; then a new device offers every 5 s (from 127.0.31.1-3 in turn) for up to
//                 130 s: at which try it is first asked about, and what its other tries got.
//   replay-fill-paced  The same keys and ids, sent evenly over 55 s and each sent again the
//                 moment the host forgets it, so the table never has room for long; the new
//                 device starts asking 60 s in, between two of the fill's batches.
//   replay-new-device  A new device offers (from 127.0.31.1) and is asked about; its offer's
//                 bytes are kept. 4,224 signed candidates follow within 4 s, each from a key of
//                 its own, on 132 connections of 32 from addresses of their own; the device gives
//                 up --give-up-after seconds (15; 0: once they are sent) after its offer by
//                 closing its connection, and a second later the kept offer is sent from
//                 127.0.12.3: whether the host asks about the device again, and what the
//                 replayer gets.
//   withdraw      For 130 s a stranger raises the pairing prompt and withdraws each time
//                 --withdraw-after seconds (58) after it came up, by closing its connection,
//                 and asks again at once (from 127.0.0.2-4 in turn); a new device asks every 5 s
//                 from 127.0.0.5-7: when it is first asked about, and how often it was busy.
//   tls-newcomers --newcomers (10) new clients, each with a key and an IPv4 address of its own,
//                 half a second apart, try once each to bring a signed offer to the host over TLS
//                 (port 9473, the host's fingerprint as PIN) within --try-seconds (3,8: one round
//                 for each) seconds; first without,
//                 then with --threads threads of bare connects to 9473 from random fd00::/64
//                 addresses: how many got a reply (busy) or raised a prompt.
//   one-byte-holders  A stranger keeps 16 connections that each sent one byte, renewing each
//                 every 17 s (before the host's 20 s), from 13 IPv4 addresses in turn, then
//                 from random addresses of two /64s; meanwhile --tries (5) times each: a new
//                 device (prompted, then withdrawn), a new device over TLS, and the trusted
//                 client from an address the host has never seen (through a relay bound to it).
//   offer-flood   One stranger key offers every 0.1 s from 200 addresses, each connection held
//                 2 s; the trusted client starts --sessions sessions meanwhile.
//   neighbour-flood  Connects from random addresses of fd00::/64, paced at 40 a minute (each
//                 held open) and at 15 a second (each sending a byte and closing); after
//                 --flood-seconds of each, the newcomers above from addresses of that /64 they
//                 never used, and once more after the flood; then the host's processor time and
//                 log under as fast a connect rate as --threads threads make.
//   trusted-reconnects  The trusted client starts --sessions sessions one after another from one
//                 address (127.0.60.1).
//   all-at-once   For --flood-seconds: the one-byte holders (IPv4 and /64s), the /64's 15 a
//                 second and the offer flood together; every 30 s a new device and the trusted
//                 client from addresses of their own; the host's descriptors, memory, processor
//                 and log meanwhile.
//   flooded-newcomers  Bare connects from random addresses of fd00::/64 at each --rate (default
//                 100,1000,0 a second; 0: as fast as --threads threads go), each held until the
//                 host closes it; after --flood-seconds, --tries newcomers of each kind from
//                 addresses of that /64 they never used: the trusted client offering at once,
//                 new devices offering 0.2 s and 0.5 s after their connect, new devices over
//                 TLS, and bare connects to the TLS port (how long the host keeps them); the
//                 same without a flood first. Then a whole IPv4 /24 at its limiter's rate (5
//                 bare TLS connects a minute from each of 254 addresses, held) and how long a
//                 newcomer's bare TLS connect from an address of its own is kept. The host's
//                 processor time a connection, descriptors, memory and log in each run.
//   silent-connections  --connections (1,200) connections that send nothing, four from each
//                 loopback address, held within their chance: bare connects to the plain port,
//                 to the TLS port, and TLS connections past their handshake; the host's
//                 descriptors and resident memory for each kind, and so a connection's cost
//                 (--kind plain|tls|handshaken: that kind alone, on a host that has held none).
//   prompt-rotation A stranger raises the pairing prompt with a fresh key from a fresh address
//                 (127.1.x.y) for every request, one every 50 ms, and leaves each prompt it gets
//                 to run out; a new device asks every --device-every seconds (3) from 3 s on
//                 (127.0.0.5): when it is asked about, and the prompts before it; the host's
//                 processor time, memory and log meanwhile. --waiting-identities N: the stranger
//                 keeps N keys instead, each from an address of its own (127.2.0.x) asking every
//                 --stranger-every seconds (3), and the scenario runs long enough for each of
//                 their turns. --own-network: the device and the stranger in fd00:0:0:1::/64,
//                 where the stranger asks with a fresh key from a fresh address every second,
//                 besides its N keys, and the device asks from 10 s on. --reject-after S: the user
//                 answers each of the stranger's prompts with a no (the reject URL) S seconds after
//                 it came up. --fresh-every-ms M: a fresh key and address every M ms instead (0: as
//                 fast as one thread asks). The scenario ends 10 s after the device's turn.
//
// Usage: bench_signaling_attack --scenario NAME [--host-binary PATH] [--log-level LEVEL]
//        [--nofile N] [--period S] [--session-seconds S] and the scenario's options above
//        (needs root)

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "scenarios.h"

using namespace norvane;
using namespace norvane::bench;

namespace {

const std::set<std::string> kScenarios = {"sessions",
                                          "flood",
                                          "rejected",
                                          "withdraw",
                                          "held",
                                          "prefix-flood",
                                          "replay",
                                          "replay-clock",
                                          "tls-newcomers",
                                          "replay-fill",
                                          "replay-fill-paced",
                                          "replay-new-device",
                                          "one-byte-holders",
                                          "offer-flood",
                                          "neighbour-flood",
                                          "trusted-reconnects",
                                          "all-at-once",
                                          "flooded-newcomers",
                                          "silent-connections",
                                          "prompt-rotation"};

bool parse(int argc, char** argv, Options& options) {
  options.hostBinary = std::string(NORVANE_BINARY_DIR) + "/src/app/norvane-host";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    const auto number = [&] { return std::atoi(next().c_str()); };
    if (arg == "--scenario") {
      options.scenario = next();
    } else if (arg == "--host-binary") {
      options.hostBinary = next();
    } else if (arg == "--log-level") {
      options.logLevel = next();
    } else if (arg == "--nofile") {
      options.hostDescriptorLimit = number();
    } else if (arg == "--sessions") {
      options.sessions = number();
    } else if (arg == "--period") {
      options.periodSeconds = number();
    } else if (arg == "--busy-wait") {
      options.busyWaitSeconds = number();
    } else if (arg == "--rounds") {
      options.rounds = number();
    } else if (arg == "--session-seconds") {
      options.sessionSeconds = number();
    } else if (arg == "--stranger-addresses") {
      options.strangerAddresses = std::max(1, number());
    } else if (arg == "--no-stranger") {
      options.stranger = false;
    } else if (arg == "--connections") {
      options.connections = number();
    } else if (arg == "--addresses") {
      options.addresses = std::max(1, number());
    } else if (arg == "--hold") {
      options.holdSeconds = number();
    } else if (arg == "--flood-seconds") {
      options.floodSeconds = number();
    } else if (arg == "--withdraw-after") {
      options.withdrawAfterSeconds = number();
    } else if (arg == "--threads") {
      options.floodThreads = std::max(1, number());
    } else if (arg == "--junk") {
      options.junk = true;
    } else if (arg == "--keys") {
      options.keys = std::max(1, number());
    } else if (arg == "--messages") {
      options.replayMessages = number();
    } else if (arg == "--replay-connections") {
      options.replayConnections = std::max(1, number());
    } else if (arg == "--ahead") {
      options.clockAheadSeconds = number();
    } else if (arg == "--give-up-after") {
      options.giveUpAfterSeconds = number();
    } else if (arg == "--replay-after") {
      options.replayAfterSeconds = number();
    } else if (arg == "--tries") {
      options.tries = std::max(1, number());
    } else if (arg == "--waiting-identities") {
      options.waitingIdentities = std::max(0, number());
    } else if (arg == "--stranger-every") {
      options.strangerEverySeconds = std::max(1, number());
    } else if (arg == "--own-network") {
      options.ownNetwork = true;
    } else if (arg == "--device-every") {
      options.deviceEverySeconds = std::max(1, number());
    } else if (arg == "--fresh-every-ms") {
      options.freshEveryMs = std::max(0, number());
    } else if (arg == "--reject-after") {
      options.rejectAfterSeconds = std::max(0, number());
    } else if (arg == "--newcomers") {
      options.newcomers = std::max(1, number());
    } else if (arg == "--kind") {
      options.silentKind = next();
    } else if (arg == "--rate") {
      options.rates.clear();
      std::istringstream list(next());
      for (std::string item; std::getline(list, item, ',');)
        options.rates.push_back(std::atof(item.c_str()));
    } else if (arg == "--try-seconds") {
      options.tryLimits.clear();
      std::istringstream list(next());
      for (std::string item; std::getline(list, item, ',');) {
        if (std::atoi(item.c_str()) > 0) options.tryLimits.push_back(std::atoi(item.c_str()));
      }
    } else {
      return false;
    }
  }
  if (options.scenario == "held" && !options.hostDescriptorLimit)
    options.hostDescriptorLimit = 1024;
  return kScenarios.contains(options.scenario) && !options.tryLimits.empty() &&
         !options.rates.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: bench_signaling_attack --scenario sessions|flood|rejected|held|"
        "prefix-flood|replay|replay-clock|tls-newcomers|withdraw|replay-fill|"
        "replay-fill-paced|replay-new-device|one-byte-holders|offer-flood|neighbour-flood|"
        "trusted-reconnects|all-at-once|flooded-newcomers|silent-connections|prompt-rotation "
        "[--host-binary PATH] [--log-level LEVEL] [--nofile N] [--period S] [--session-seconds S] "
        "[--sessions N] [--busy-wait S] [--stranger-addresses N] [--no-stranger] "
        "[--rounds N] [--connections N] [--addresses N] [--hold S] [--flood-seconds S] "
        "[--threads N] [--junk] [--keys N] [--messages N] [--replay-connections N] "
        "[--ahead S] [--replay-after S] [--give-up-after S] [--newcomers N] [--try-seconds S,S...] "
        "[--withdraw-after S] [--tries N] [--waiting-identities N] [--stranger-every S] "
        "[--own-network] [--device-every S] [--reject-after S] [--fresh-every-ms M] [--rate "
        "R,R...] "
        "[--kind plain|tls|handshaken]\n");
    return 2;
  }
  if (!e2e::enterPrivateNetwork("bench_signaling_attack")) return 1;
  // A connection the host closes must not end the bench: OpenSSL writes with write(), not
  // send(MSG_NOSIGNAL).
  std::signal(SIGPIPE, SIG_IGN);

  BenchHost bench(options);
  if (!bench.startHost()) {
    std::printf("the host did not start\n%s\n", bench.hostLog().c_str());
    return 1;
  }
  // The strangers' own connections must not run out first (the host started with the old one).
  rlimit own{};
  if (::getrlimit(RLIMIT_NOFILE, &own) == 0 && own.rlim_cur < own.rlim_max) {
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
  std::printf("host %s, scenario %s, host descriptor limit %s, load average %s\n",
              options.hostBinary.c_str(), options.scenario.c_str(),
              options.hostDescriptorLimit ? std::to_string(*options.hostDescriptorLimit).c_str()
                                          : "inherited",
              loadAverage().c_str());
  std::fflush(stdout);
  const std::string& s = options.scenario;
  if (s == "sessions") sessions(bench, options);
  if (s == "flood") flood(bench, options);
  if (s == "rejected") rejected(bench);
  if (s == "withdraw") withdrawing(bench, options);
  if (s == "held") held(bench, options);
  if (s == "prefix-flood") prefixFlood(bench, options);
  if (s == "replay") replayAfterFlood(bench, options);
  if (s == "replay-clock") replayFromFastClock(bench, options);
  if (s == "tls-newcomers") tlsNewcomers(bench, options);
  if (s == "replay-fill" || s == "replay-fill-paced") replayFill(bench, s == "replay-fill-paced");
  if (s == "replay-new-device") replayNewDevice(bench, options);
  if (s == "one-byte-holders") oneByteHolders(bench, options);
  if (s == "offer-flood") offerFlood(bench, options);
  if (s == "neighbour-flood") neighbourFlood(bench, options);
  if (s == "trusted-reconnects") trustedReconnects(bench, options);
  if (s == "all-at-once") allAtOnce(bench, options);
  if (s == "flooded-newcomers") floodedNewcomers(bench, options);
  if (s == "silent-connections") silentConnections(bench, options);
  if (s == "prompt-rotation") promptRotation(bench, options);
  const bool running = bench.hostRunning();
  bench.stopHost();
  const std::string log = bench.hostLog();
  std::printf(
      "the host %s at the end; after it stopped: %zu \"Dropped a signaling message\" lines, %zu "
      "of them folded counts; %zu sanitizer reports; host log %ju bytes\n",
      running ? "ran" : "had ENDED", occurrences(log, "Dropped a signaling message"),
      occurrences(log, "\"Dropped a signaling message"), occurrences(log, "runtime error:"),
      bench.hostLogBytes());
  const std::filesystem::path kept =
      "/tmp/bench-signaling-attack-" + options.scenario + "-" + std::to_string(getpid()) + ".log";
  std::filesystem::copy_file(bench.root() / "host.log", kept,
                             std::filesystem::copy_options::overwrite_existing);
  std::printf("host log kept in %s\n", kept.c_str());
  return 0;
}
