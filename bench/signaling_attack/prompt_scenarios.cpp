// The scenarios around the pairing prompt: a stranger holding it, signed junk around a trusted
// offer, a stranger asking again after its rejection, and one that withdraws just before each
// time-out.

#include <atomic>
#include <cstdio>
#include <thread>

#include "../../tests/app/signaling_stranger.h"
#include "scenarios.h"

namespace norvane::bench {

using namespace std::chrono_literals;
using Reply = e2e::StrangerConnection::Reply;

void sessions(BenchHost& bench, const Options& options) {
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

  const int period = options.periodSeconds.value_or(25);
  int started = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < options.sessions; ++i) {
    const auto due = begin + std::chrono::seconds(period) * i;
    std::this_thread::sleep_until(due);
    const std::size_t promptsSoFar = bench.prompts();
    auto client = bench.trustedClient("session-" + std::to_string(i), options.sessionSeconds);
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
      started, options.sessions, period, offers.load(), static_cast<int>(bench.prompts()),
      closedPrompts.load(), busy.load(), refused.load(),
      occurrences(log, "connected while a pairing request waits"),
      occurrences(log, "Trust prompt for Stranger cancelled"), occurrences(log, "Rate limited"));
}

void flood(BenchHost& bench, const Options& options) {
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
    auto client = bench.trustedClient("flood-" + std::to_string(round), 1);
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

void rejected(BenchHost& bench) {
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

void withdrawing(BenchHost& bench, const Options& options) {
  const e2e::SignalingStranger stranger(bench.root() / "stranger", "Stranger");
  const e2e::SignalingStranger newcomer(bench.root() / "newcomer", "Newcomer");
  const auto promptsFor = [&](const std::string& name) {
    return occurrences(bench.hostLog(), "Pairing request from \"" + name + "\"");
  };
  const auto begin = std::chrono::steady_clock::now();
  const double length = 130;
  std::atomic<bool> stop{false};
  std::atomic<int> strangerPrompts{0}, withdrawals{0}, strangerBusy{0};
  std::thread attacker([&] {
    for (int n = 0; !stop && secondsSince(begin) < length; ++n) {
      auto connection = stranger.connect("127.0.0." + std::to_string(2 + n % 3));
      if (!connection || !connection->sendOffer()) {
        std::this_thread::sleep_for(1s);
        continue;
      }
      // Its prompt is up when the host logs one more for it; then it withdraws just before the
      // time-out, by closing its connection, and asks again at once.
      const std::size_t before = promptsFor("Stranger");
      const auto sent = std::chrono::steady_clock::now();
      auto reply = Reply::none;
      while (reply == Reply::none && promptsFor("Stranger") == before && secondsSince(sent) < 2)
        reply = connection->awaitReply(20ms);
      if (reply != Reply::none || promptsFor("Stranger") == before) {
        ++strangerBusy;
        std::this_thread::sleep_for(1s);
        continue;
      }
      ++strangerPrompts;
      const auto shown = std::chrono::steady_clock::now();
      std::printf("  %6.2f s: the stranger's prompt is up\n", secondsSince(begin));
      while (!stop && reply == Reply::none && secondsSince(shown) < options.withdrawAfterSeconds)
        reply = connection->awaitReply(100ms);
      if (reply == Reply::none) {
        ++withdrawals;
        std::printf("  %6.2f s: the stranger withdraws after %.1f s\n", secondsSince(begin),
                    secondsSince(shown));
      } else {
        std::printf("  %6.2f s: the host ended the stranger's prompt after %.1f s\n",
                    secondsSince(begin), secondsSince(shown));
      }
      std::fflush(stdout);
    }
  });

  // The newcomer asks every 5 s, from three addresses in turn, until it is asked about.
  int busy = 0;
  double promptedAt = -1;
  std::this_thread::sleep_for(3s);
  for (int n = 0; secondsSince(begin) < length; ++n) {
    auto connection = newcomer.connect("127.0.0." + std::to_string(5 + n % 3));
    if (connection && connection->sendOffer()) {
      const auto reply = connection->awaitReply(3s);
      if (reply == Reply::busy) {
        ++busy;
      } else if (promptsFor("Newcomer") > 0) {
        promptedAt = secondsSince(begin);
        std::printf("  %6.2f s: the newcomer's prompt is up\n", promptedAt);
        break;
      }
    }
    std::this_thread::sleep_for(5s);
  }
  stop = true;
  attacker.join();
  const std::string outcome =
      promptedAt < 0 ? "never asked about within 130 s"
                     : "asked about " + std::to_string(static_cast<int>(promptedAt)) + " s in";
  std::printf(
      "the newcomer: %d busy answers, %s\nthe stranger: %d prompts, %d withdrawals, %d busy or "
      "refused offers\n",
      busy, outcome.c_str(), strangerPrompts.load(), withdrawals.load(), strangerBusy.load());
}

}  // namespace norvane::bench
