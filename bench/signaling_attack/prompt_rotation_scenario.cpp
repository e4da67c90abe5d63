// A stranger that keeps the pairing prompt busy, each prompt of its own left to run out, while a
// new device asks every 3 s: when the device is asked about, and whose turns came before it.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/app/signaling_stranger.h"
#include "scenarios.h"

namespace norvane::bench {

using namespace std::chrono_literals;
using Reply = e2e::StrangerConnection::Reply;

namespace {

// What happened when, in seconds from the scenario's start, printed in order at the end.
class Timeline {
 public:
  explicit Timeline(std::chrono::steady_clock::time_point begin) : begin_(begin) {}
  double note(const std::string& what) {
    std::lock_guard lock(mutex_);
    const double at = secondsSince(begin_);
    lines_.emplace_back(at, what);
    return at;
  }
  void print() const {
    std::lock_guard lock(mutex_);
    for (const auto& [at, what] : lines_) std::printf("  %6.2f s: %s\n", at, what.c_str());
  }

 private:
  const std::chrono::steady_clock::time_point begin_;
  mutable std::mutex mutex_;
  std::vector<std::pair<double, std::string>> lines_;
};

// One request to the host: the connection when the host put it before the user (the host then
// logs one more prompt for `name`), none when it was answered busy, closed or not at all.
std::unique_ptr<e2e::StrangerConnection> request(BenchHost& bench,
                                                 const e2e::SignalingStranger& who,
                                                 const std::string& name,
                                                 const std::string& address, Reply* reply) {
  const auto promptsFor = [&] {
    return occurrences(bench.hostLog(), "Pairing request from \"" + name + "\"");
  };
  const std::size_t before = promptsFor();
  auto connection = who.connect(address);
  *reply = Reply::closed;
  if (!connection || !connection->sendOffer()) return nullptr;
  const auto sent = std::chrono::steady_clock::now();
  *reply = Reply::none;
  while (*reply == Reply::none && secondsSince(sent) < 3) {
    *reply = connection->awaitReply(20ms);
    if (*reply == Reply::none && promptsFor() > before) return connection;
  }
  return nullptr;
}

}  // namespace

void promptRotation(BenchHost& bench, const Options& options) {
  const int identities = options.waitingIdentities;
  // Long enough for each waiting identity's turn, the device's and one more.
  const double length = std::max(190, (identities + 2) * 60 + 30);
  const auto begin = std::chrono::steady_clock::now();
  Timeline timeline(begin);
  std::atomic<bool> stop{false};
  std::atomic<int> strangerRequests{0}, strangerBusy{0}, strangerPrompts{0};

  // The stranger. With no waiting identities: a fresh key from a fresh address for every request,
  // as fast as one every 50 ms. With N: N keys, each from an address of its own, each asking again
  // every 3 s. Every prompt it gets it holds until the host closes it (the time-out).
  std::thread attacker([&] {
    std::vector<std::unique_ptr<e2e::SignalingStranger>> kept;
    for (int i = 0; i < identities; ++i)
      kept.push_back(std::make_unique<e2e::SignalingStranger>(
          bench.root() / ("waiting-" + std::to_string(i)), "Stranger"));
    struct Held {
      std::unique_ptr<e2e::StrangerConnection> connection;
      int identity;
    };
    std::vector<Held> held;
    std::vector<std::chrono::steady_clock::time_point> nextAsk(identities, begin);
    for (int n = 0; !stop; ++n) {
      std::erase_if(held, [&](Held& h) {
        if (h.connection->awaitReply(0ms) == Reply::none) return false;
        timeline.note("the stranger's prompt (" + std::to_string(h.identity) + ") has ended");
        return true;
      });
      std::unique_ptr<e2e::SignalingStranger> fresh;
      const e2e::SignalingStranger* who = nullptr;
      std::string address;
      int identity = n;
      if (identities == 0) {
        fresh = std::make_unique<e2e::SignalingStranger>(
            bench.root() / "rotation" / std::to_string(n), "Stranger");
        who = fresh.get();
        address = "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
      } else {
        identity = n % identities;
        const bool holding = std::any_of(held.begin(), held.end(),
                                         [&](const Held& h) { return h.identity == identity; });
        if (holding || std::chrono::steady_clock::now() < nextAsk[identity]) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        nextAsk[identity] = std::chrono::steady_clock::now() + 3s;
        who = kept[identity].get();
        address = "127.2.0." + std::to_string(1 + identity);
      }
      Reply reply = Reply::none;
      ++strangerRequests;
      auto connection = request(bench, *who, "Stranger", address, &reply);
      if (connection) {
        ++strangerPrompts;
        timeline.note("the stranger's prompt (" + std::to_string(identity) + ") is up");
        held.push_back({std::move(connection), identity});
      } else if (reply == Reply::busy) {
        ++strangerBusy;
      }
      if (identities == 0) std::this_thread::sleep_for(50ms);
    }
  });

  // The new device: one key, one address, every 3 s from 3 s on, until it is asked about.
  std::this_thread::sleep_for(3s);
  const e2e::SignalingStranger device(bench.root() / "newcomer", "Newcomer");
  int busy = 0, refused = 0;
  double firstAsked = -1, prompted = -1;
  while (secondsSince(begin) < length) {
    const auto asked = std::chrono::steady_clock::now();
    Reply reply = Reply::none;
    auto connection = request(bench, device, "Newcomer", "127.0.0.5", &reply);
    if (firstAsked < 0) firstAsked = secondsSince(begin);
    if (connection) {
      prompted = timeline.note("the newcomer's prompt is up");
      break;
    }
    // Closed without a word: the host's connection limit (5 a minute from one address).
    busy += reply == Reply::busy ? 1 : 0;
    refused += reply == Reply::closed ? 1 : 0;
    std::this_thread::sleep_until(asked + 3s);
  }
  // The stranger goes on until the end, and a while after the device's turn, so that what
  // follows it is seen too.
  while (secondsSince(begin) < std::max(length, prompted + 70)) std::this_thread::sleep_for(1s);
  stop = true;
  attacker.join();
  timeline.print();
  std::printf("the stranger: %s; %d requests, %d prompts, %d busy answers\n",
              identities == 0
                  ? "a fresh key and address for every request"
                  : (std::to_string(identities) + " identities asking every 3 s").c_str(),
              strangerRequests.load(), strangerPrompts.load(), strangerBusy.load());
  if (prompted < 0) {
    std::printf(
        "the newcomer: first asked at %.2f s, %d busy answers, %d refused at once, never asked "
        "about\n",
        firstAsked, busy, refused);
  } else {
    std::printf(
        "the newcomer: first asked at %.2f s, %d busy answers, %d refused at once, asked about "
        "at %.2f s (%.1f s after its first ask)\n",
        firstAsked, busy, refused, prompted, prompted - firstAsked);
  }
  const std::string log = bench.hostLog();
  std::printf("host log: %zu \"wait for their turns\" lines, %zu \"waits for the user\" lines\n",
              occurrences(log, "wait for their turns"), occurrences(log, "waits for the user"));
}

}  // namespace norvane::bench
