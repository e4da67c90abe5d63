// What a stranger on the network does to trusted clients through the signaling port, against a
// whole host (`norvane-host --headless`, or another build's binary given with --host-binary) in
// a network namespace of our own, with a trusted loopback client and a stranger that signs with a
// key it made itself. Three scenarios; each reports what happened and measures, never asserts.
//
//   sessions  The trusted client starts a session every --period seconds (--sessions of them),
//             while the stranger, from one address, holds the pairing prompt and offers again the
//             moment the host closes its prompt's connection; after a busy answer it tries again
//             after --busy-wait seconds (default the host's retry-after, 5 s), as far as the
//             host's per-address limit lets it. Each session streams --session-seconds (1), and
//             the host waits out its 20 s disconnect grace after it; --stranger-addresses N
//             spreads the stranger over N addresses; --no-stranger runs the sessions alone.
//   flood     --rounds times: the stranger's offer raises a prompt, a second stranger connection
//             sends 300 signed candidates for a session nobody has, the trusted client offers,
//             and the moment the host closes the prompt's connection 600 more follow.
//   rejected  The stranger's prompt is rejected (the reject URL, as the user would), and the
//             stranger offers again at once and then every 5 s, from its address and two others
//             in turn (each inside the per-address limit): what it gets, and when the next prompt
//             comes.
//
// Usage: bench_signaling_attack --scenario sessions|flood|rejected [--sessions N] [--period S]
//        [--busy-wait S] [--session-seconds S] [--stranger-addresses N] [--no-stranger]
//        [--rounds N] [--host-binary PATH] [--log-level LEVEL] (needs root)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/app/e2e_support.h"
#include "../../tests/app/loopback_identity.h"
#include "../../tests/app/signaling_stranger.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "shared_utilities/private_files.h"

using namespace norvane;
using namespace std::chrono_literals;
using Reply = e2e::StrangerConnection::Reply;

namespace {

const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";

struct Options {
  std::string scenario;
  int sessions = 8;
  int periodSeconds = 25;
  int busyWaitSeconds = 5;
  int rounds = 5;
  // How long each trusted session streams; the host then waits out its 20 s disconnect grace.
  int sessionSeconds = 1;
  bool stranger = true;
  // Addresses the stranger's connections take in turn (127.0.0.2 on): each has its own budget in
  // the host's per-address limit.
  int strangerAddresses = 1;
  std::string hostBinary = std::string(NORVANE_BINARY_DIR) + "/src/app/norvane-host";
  std::string logLevel = "info";
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The host and the trusted client's identity, in folders of their own.
class Bench {
 public:
  explicit Bench(const Options& options)
      : options_(options),
        root_(std::filesystem::temp_directory_path() /
              ("norvane-bench-signaling-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(root_ / "runtime");
    ::chmod((root_ / "runtime").c_str(), 0700);
    const auto identity = e2e::makeLoopbackIdentity(kClientBinary, root_ / "client");
    e2e::trustLoopbackIdentity(identity, "Client T",
                               root_ / "host-data" / private_files::kApplicationFolderName);
    picture_ = std::make_unique<e2e::MovingPicture>(display_.name(), 30);
  }
  ~Bench() {
    host_.reset();
    picture_.reset();
    std::filesystem::remove_all(root_);
  }

  bool startHost() {
    host_ =
        std::make_unique<e2e::Process>(std::vector<std::string>{options_.hostBinary, "--headless"},
                                       environment(), root_ / "host.log");
    return host_->waitForOutput("state        awaitingClient", 60s);
  }
  std::string hostLog() const { return e2e::readFile(root_ / "host.log"); }
  // As the user stops it, so it writes what its folded log lines counted.
  void stopHost() {
    if (host_) host_->kill(SIGTERM);
  }
  std::size_t prompts() const {
    return occurrences(hostLog(), "Pairing request from \"Stranger\"");
  }

  // The trusted client's session: whether it started (session ready and a frame).
  std::unique_ptr<e2e::Process> trustedClient(int index, int seconds) {
    return std::make_unique<e2e::Process>(
        std::vector<std::string>{kClientBinary, "--identity-dir", (root_ / "client").string(),
                                 "--name", "Client T", "--host", "127.0.0.1", "--seconds",
                                 std::to_string(seconds), "--min-frames", "1"},
        std::map<std::string, std::string>{{"NORVANE_LOG_LEVEL", "warning"}},
        root_ / ("client-" + std::to_string(index) + ".log"));
  }

  // The second launch the user runs to reject the waiting request.
  int rejectPairing() {
    e2e::Process launch({options_.hostBinary, "orlendo://action/reject-pairing"}, environment(),
                        root_ / "reject.log");
    return launch.wait(120s).value_or(-1);
  }

  const std::filesystem::path& root() const { return root_; }

 private:
  std::map<std::string, std::string> environment() const {
    return {{"DISPLAY", display_.name()},
            {"XDG_DATA_HOME", (root_ / "host-data").string()},
            {"XDG_CONFIG_HOME", (root_ / "host-config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
            {"XDG_STATE_HOME", (root_ / "host-state").string()},
            {"NORVANE_LOG_LEVEL", options_.logLevel}};
  }

  const Options& options_;
  std::filesystem::path root_;
  test::XvfbDisplay display_;
  std::unique_ptr<e2e::MovingPicture> picture_;
  std::unique_ptr<e2e::Process> host_;
};

void sessions(Bench& bench, const Options& options) {
  const e2e::SignalingStranger stranger(bench.root() / "stranger", "Stranger");
  std::atomic<bool> stop{false};
  std::atomic<int> offers{0}, busy{0}, refused{0}, closedPrompts{0};
  std::thread attacker([&] {
    for (int n = 0; !stop && options.stranger; ++n) {
      auto connection =
          stranger.connect("127.0.0." + std::to_string(2 + n % options.strangerAddresses));
      if (!connection || !connection->sendOffer()) {
        std::this_thread::sleep_for(1s);
        continue;
      }
      ++offers;
      const auto sent = std::chrono::steady_clock::now();
      auto reply = Reply::none;
      while (!stop && reply == Reply::none) reply = connection->awaitReply(50ms);
      if (reply == Reply::busy) {
        ++busy;
        for (int i = 0; i < options.busyWaitSeconds * 10 && !stop; ++i)
          std::this_thread::sleep_for(100ms);
      } else if (reply == Reply::closed && secondsSince(sent) < 0.5) {
        // Closed at once without a word: the per-address limit, or a refusal.
        ++refused;
        std::this_thread::sleep_for(1s);
      } else if (reply == Reply::closed) {
        ++closedPrompts;  // its prompt's connection closed: it asks again at once
      }
    }
  });

  int started = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < options.sessions; ++i) {
    const auto due = begin + std::chrono::seconds(options.periodSeconds) * i;
    std::this_thread::sleep_until(due);
    const std::size_t promptsSoFar = bench.prompts();
    auto client = bench.trustedClient(i, options.sessionSeconds);
    const auto status = client->wait(90s);
    const bool ok =
        status == 0 && client->printed("session ready") && client->printed("first frame:");
    started += ok ? 1 : 0;
    std::printf("session %d at %5.1f s: %s (stranger prompts raised before it: %zu)\n", i + 1,
                secondsSince(begin), ok ? "started" : "did not start", promptsSoFar);
    if (!ok) {
      const std::string out = client->output();
      const auto failed = out.find("FAILED");
      std::printf("  client: %s\n",
                  failed == std::string::npos
                      ? "(no failure line)"
                      : out.substr(failed, out.find('\n', failed) - failed).c_str());
    }
    std::fflush(stdout);
  }
  stop = true;
  attacker.join();
  const std::string log = bench.hostLog();
  std::printf(
      "sessions started: %d of %d (every %d s)\nstranger: %d offers, %d prompts raised, %d prompt "
      "connections closed by the host, %d busy answers, %d refused at once\nhost log: %zu "
      "trusted offers came while the stranger's request waited, %zu trust prompts cancelled, %zu "
      "\"Rate limited\" lines\n",
      started, options.sessions, options.periodSeconds, offers.load(),
      static_cast<int>(bench.prompts()), closedPrompts.load(), busy.load(), refused.load(),
      occurrences(log, "connected while a pairing request waits"),
      occurrences(log, "Trust prompt for Stranger cancelled"), occurrences(log, "Rate limited"));
}

void flood(Bench& bench, const Options& options) {
  const e2e::SignalingStranger stranger(bench.root() / "stranger", "Stranger");
  const e2e::SignalingStranger flooder(bench.root() / "flooder", "Flooder");
  int address = 0, answered = 0;
  for (int round = 0; round < options.rounds; ++round) {
    // Until the host is free again the stranger's offers get the busy answer.
    std::unique_ptr<e2e::StrangerConnection> prompt;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!prompt && std::chrono::steady_clock::now() < deadline) {
      const auto before = bench.prompts();
      auto connection = stranger.connect("127.0.8." + std::to_string(++address));
      if (!connection || !connection->sendOffer()) break;
      while (std::chrono::steady_clock::now() < deadline &&
             connection->awaitReply(100ms) == Reply::none) {
        if (bench.prompts() > before) {
          prompt = std::move(connection);
          break;
        }
      }
      if (!prompt) std::this_thread::sleep_for(1s);
    }
    if (!prompt) {
      std::printf("round %d: no prompt raised\n", round + 1);
      continue;
    }
    auto junk = flooder.connect("127.0.8." + std::to_string(200 + round));
    const Uuid nobodys = Uuid::random();
    const std::string more = junk ? junk->candidateFrames(600, nobodys) : std::string();
    const bool sentFirst = junk && junk->sendBytes(junk->candidateFrames(300, nobodys));
    const auto start = std::chrono::steady_clock::now();
    auto client = bench.trustedClient(round, 1);
    const Reply promptEnd = prompt->awaitReply(70s);
    const double promptClosedAfter = secondsSince(start);
    const bool sentMore = junk && junk->sendBytes(more);
    const auto status = client->wait(90s);
    const bool ok = status == 0 && client->printed("answer verified");
    answered += ok ? 1 : 0;
    std::printf(
        "round %d: junk sent %s/%s; prompt connection %s after %.2f s; trusted offer %s (client "
        "ended after %.1f s)\n",
        round + 1, sentFirst ? "300" : "-", sentMore ? "600" : "-",
        promptEnd == Reply::closed ? "closed" : "still open", promptClosedAfter,
        ok ? "answered" : "NOT answered", secondsSince(start));
    std::fflush(stdout);
  }
  const std::string log = bench.hostLog();
  std::printf(
      "trusted offers answered: %d of %d\nhost log: %zu \"Dropped a signaling message\" lines (%zu "
      "folded counts), %zu \"Ignoring ICE candidate\" lines (debug level only)\n",
      answered, options.rounds, occurrences(log, "Dropped a signaling message"),
      occurrences(log, "\"Dropped a signaling message"),
      occurrences(log, "Ignoring ICE candidate"));
}

void rejected(Bench& bench) {
  const e2e::SignalingStranger stranger(bench.root() / "stranger", "Stranger");
  auto first = stranger.connect("127.0.0.2");
  if (!first || !first->sendOffer()) {
    std::printf("could not offer\n");
    return;
  }
  for (int i = 0; i < 600 && bench.prompts() == 0; ++i) std::this_thread::sleep_for(100ms);
  const int status = bench.rejectPairing();
  const Reply end = first->awaitReply(30s);
  const auto rejectedAt = std::chrono::steady_clock::now();
  std::printf("prompt rejected (reject command exit %d); its connection %s\n", status,
              end == Reply::closed ? "closed" : "still open");
  const std::size_t promptsBefore = bench.prompts();
  int busy = 0, other = 0;
  double nextPrompt = -1;
  // Asking again at once, then every 5 s as a client retrying after the busy answer.
  for (int n = 0; secondsSince(rejectedAt) < 75; ++n) {
    const std::string address = "127.0.0." + std::to_string(2 + n % 3);
    auto again = stranger.connect(address);
    if (!again || !again->sendOffer()) {
      ++other;
      std::this_thread::sleep_for(5s);
      continue;
    }
    const double at = secondsSince(rejectedAt);
    const auto reply = again->awaitReply(3s);
    if (reply == Reply::busy) {
      ++busy;
      std::printf("  %5.2f s after the rejection, from %s: busy answer\n", at, address.c_str());
    } else if (bench.prompts() > promptsBefore) {
      nextPrompt = at;
      std::printf("  %5.2f s after the rejection, from %s: a new prompt\n", at, address.c_str());
      break;
    } else {
      ++other;
      std::printf("  %5.2f s after the rejection, from %s: %s\n", at, address.c_str(),
                  reply == Reply::closed ? "closed without a reply" : "no reply");
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(5s);
  }
  std::printf("busy answers: %d, other outcomes: %d, next prompt %s", busy, other,
              nextPrompt < 0 ? "none within 75 s\n" : "");
  if (nextPrompt >= 0) std::printf("%.2f s after the rejection\n", nextPrompt);
  std::printf("host log: %zu \"declined within the last 60 s\" lines\n",
              occurrences(bench.hostLog(), "declined within the last 60 s"));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--scenario") {
      options.scenario = next();
    } else if (arg == "--sessions") {
      options.sessions = std::atoi(next().c_str());
    } else if (arg == "--period") {
      options.periodSeconds = std::atoi(next().c_str());
    } else if (arg == "--busy-wait") {
      options.busyWaitSeconds = std::atoi(next().c_str());
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(next().c_str());
    } else if (arg == "--session-seconds") {
      options.sessionSeconds = std::atoi(next().c_str());
    } else if (arg == "--stranger-addresses") {
      options.strangerAddresses = std::max(1, std::atoi(next().c_str()));
    } else if (arg == "--no-stranger") {
      options.stranger = false;
    } else if (arg == "--host-binary") {
      options.hostBinary = next();
    } else if (arg == "--log-level") {
      options.logLevel = next();
    } else {
      options.scenario.clear();
      break;
    }
  }
  if (options.scenario != "sessions" && options.scenario != "flood" &&
      options.scenario != "rejected") {
    std::fprintf(stderr,
                 "usage: bench_signaling_attack --scenario sessions|flood|rejected [--sessions N] "
                 "[--period S] [--busy-wait S] [--session-seconds S] [--stranger-addresses N] "
                 "[--no-stranger] [--rounds N] [--host-binary PATH] [--log-level LEVEL]\n");
    return 2;
  }
  if (!e2e::enterPrivateNetwork("bench_signaling_attack")) return 1;

  Bench bench(options);
  if (!bench.startHost()) {
    std::printf("the host did not start\n%s\n", bench.hostLog().c_str());
    return 1;
  }
  std::printf("host %s, scenario %s\n", options.hostBinary.c_str(), options.scenario.c_str());
  if (options.scenario == "sessions") sessions(bench, options);
  if (options.scenario == "flood") flood(bench, options);
  if (options.scenario == "rejected") rejected(bench);
  bench.stopHost();
  const std::string log = bench.hostLog();
  std::printf(
      "after the host stopped: %zu \"Dropped a signaling message\" lines, %zu of them "
      "folded counts\n",
      occurrences(log, "Dropped a signaling message"),
      occurrences(log, "\"Dropped a signaling message"));
  const std::filesystem::path kept =
      "/tmp/bench-signaling-attack-" + options.scenario + "-" + std::to_string(getpid()) + ".log";
  std::filesystem::copy_file(bench.root() / "host.log", kept,
                             std::filesystem::copy_options::overwrite_existing);
  std::printf("host log kept in %s\n", kept.c_str());
  return 0;
}
