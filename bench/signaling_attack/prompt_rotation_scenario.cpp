// A stranger that keeps the pairing prompt busy, from addresses of its own or from the new
// device's own /64, each prompt of its own left to run out or answered no by the user, while a
// new device keeps asking: when the device is asked about, and whose turns came before it.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../../tests/app/signaling_stranger.h"
#include "host_gauge.h"
#include "prefix_flood.h"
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
  const bool ownNetwork = options.ownNetwork;
  std::mt19937_64 random(std::random_device{}());
  if (ownNetwork) {
    std::string why;
    if (!PrefixFlood::makePrefixUsable(why)) {
      std::printf("fd00::/48 is not usable as source addresses here: %s\n", why.c_str());
      return;
    }
  }
  // The device's /64, and the stranger's when it is in it.
  const auto inNetwork = [&] { return PrefixFlood::randomAddress(random, 1); };
  // Long enough for each waiting identity's turn, the device's and one more; the scenario ends
  // a while after the device's turn.
  const double length =
      ownNetwork ? 360 + identities * 60 : std::max(190, (identities + 2) * 60 + 30);
  const auto begin = std::chrono::steady_clock::now();
  Timeline timeline(begin);
  HostGauge gauge(bench.hostPid(), bench.root() / "host.log");
  std::atomic<bool> stop{false}, devicePrompted{false};
  std::atomic<int> strangerRequests{0}, strangerBusy{0}, strangerPrompts{0}, rejections{0};

  // The stranger. With no waiting identities and not in the device's /64: a fresh key from a
  // fresh address every 50 ms (--fresh-every-ms). With N: N keys, each from an address of its
  // own, each asking again every --stranger-every seconds. In the device's /64, besides those: a
  // fresh key from a fresh address of it every second. Every prompt it gets it holds until the
  // host closes it (the user's no, or the time-out).
  std::thread attacker([&] {
    std::vector<std::unique_ptr<e2e::SignalingStranger>> kept;
    std::vector<std::string> keptAddress;
    for (int i = 0; i < identities; ++i) {
      kept.push_back(std::make_unique<e2e::SignalingStranger>(
          bench.root() / ("waiting-" + std::to_string(i)), "Stranger"));
      keptAddress.push_back(ownNetwork ? inNetwork() : "127.2.0." + std::to_string(1 + i));
    }
    struct Held {
      std::unique_ptr<e2e::StrangerConnection> connection;
      std::string identity;
    };
    std::vector<Held> held;
    std::vector<std::chrono::steady_clock::time_point> nextAsk(identities, begin);
    auto nextFresh = begin;
    const auto every = std::chrono::seconds(options.strangerEverySeconds);
    const auto freshEvery =
        std::chrono::milliseconds(options.freshEveryMs.value_or(ownNetwork ? 1000 : 50));
    for (int n = 0; !stop;) {
      std::erase_if(held, [&](Held& h) {
        if (h.connection->awaitReply(0ms) == Reply::none) return false;
        timeline.note("the stranger's prompt (" + h.identity + ") has ended");
        return true;
      });
      std::unique_ptr<e2e::SignalingStranger> fresh;
      const e2e::SignalingStranger* who = nullptr;
      std::string address, identity;
      const auto now = std::chrono::steady_clock::now();
      for (int i = 0; i < identities && !who; ++i) {
        const bool holding = std::any_of(held.begin(), held.end(), [&](const Held& h) {
          return h.identity == "keeper " + std::to_string(i);
        });
        if (holding || now < nextAsk[i]) continue;
        nextAsk[i] = now + every;
        who = kept[i].get();
        address = keptAddress[i];
        identity = "keeper " + std::to_string(i);
      }
      const bool freshDue = (ownNetwork || identities == 0) && now >= nextFresh;
      if (!who && freshDue) {
        ++n;
        nextFresh = now + freshEvery;
        fresh = std::make_unique<e2e::SignalingStranger>(
            bench.root() / "rotation" / std::to_string(n), "Stranger");
        who = fresh.get();
        address = ownNetwork
                      ? inNetwork()
                      : "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
        identity = "fresh " + std::to_string(n);
      }
      if (!who) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      Reply reply = Reply::none;
      ++strangerRequests;
      auto connection = request(bench, *who, "Stranger", address, &reply);
      if (connection) {
        ++strangerPrompts;
        timeline.note("the stranger's prompt (" + identity + ") is up");
        held.push_back({std::move(connection), identity});
      } else if (reply == Reply::busy) {
        ++strangerBusy;
      }
    }
  });

  // The user: answers each of the stranger's prompts with a no after --reject-after seconds, as
  // the reject URL does; without it the user does nothing and each prompt runs out.
  std::thread user([&] {
    if (!options.rejectAfterSeconds) return;
    std::size_t answered = 0;
    while (!stop && !devicePrompted) {
      if (bench.prompts() <= answered) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      ++answered;
      const auto shown = std::chrono::steady_clock::now();
      while (!stop && !devicePrompted && secondsSince(shown) < *options.rejectAfterSeconds)
        std::this_thread::sleep_for(50ms);
      if (stop || devicePrompted) break;
      bench.rejectPairing();
      ++rejections;
    }
  });

  // The new device: one key, one address, every --device-every seconds from 3 s on (in the
  // stranger's /64 from 10 s on, once ten of its fresh keys wait), until it is asked about.
  std::this_thread::sleep_for(ownNetwork ? 10s : 3s);
  const e2e::SignalingStranger device(bench.root() / "newcomer", "Newcomer");
  const std::string deviceAddress = ownNetwork ? inNetwork() : "127.0.0.5";
  const auto deviceEvery = std::chrono::seconds(options.deviceEverySeconds);
  int busy = 0, refused = 0;
  double firstAsked = -1, prompted = -1;
  while (secondsSince(begin) < length) {
    const auto asked = std::chrono::steady_clock::now();
    Reply reply = Reply::none;
    auto connection = request(bench, device, "Newcomer", deviceAddress, &reply);
    if (firstAsked < 0) firstAsked = secondsSince(begin);
    if (connection) {
      devicePrompted = true;
      prompted = timeline.note("the newcomer's prompt is up");
      break;
    }
    // Closed without a word: the host's connection limit (5 a minute from one address).
    busy += reply == Reply::busy ? 1 : 0;
    refused += reply == Reply::closed ? 1 : 0;
    std::this_thread::sleep_until(asked + deviceEvery);
  }
  // The stranger goes on a while after the device's turn, so that what follows it is seen too.
  while (secondsSince(begin) < (prompted < 0 ? length : prompted + 10))
    std::this_thread::sleep_for(1s);
  stop = true;
  attacker.join();
  user.join();
  gauge.stop();
  timeline.print();
  std::string stranger = identities == 0
                             ? ""
                             : std::to_string(identities) + " identities asking every " +
                                   std::to_string(options.strangerEverySeconds) + " s";
  if (ownNetwork || identities == 0) {
    const int everyMs = options.freshEveryMs.value_or(ownNetwork ? 1000 : 50);
    stranger += std::string(identities == 0 ? "" : ", and ") + "a fresh key from a fresh address" +
                (ownNetwork ? " of the device's /64" : "") +
                (everyMs > 0 ? " every " + std::to_string(everyMs) + " ms" : " for every request");
  }
  std::printf("the stranger: %s; %d requests, %d prompts, %d busy answers\n", stranger.c_str(),
              strangerRequests.load(), strangerPrompts.load(), strangerBusy.load());
  if (options.rejectAfterSeconds) {
    std::printf("the user: rejected %d of the stranger's prompts, each %d s after it came up\n",
                rejections.load(), *options.rejectAfterSeconds);
  } else {
    std::printf("the user: did nothing (each prompt ran out)\n");
  }
  const std::string from = ownNetwork ? "from the stranger's /64" : "from 127.0.0.5";
  if (prompted < 0) {
    std::printf(
        "the newcomer (every %d s, %s): first asked at %.2f s, %d busy answers, %d refused at "
        "once, never asked about within %.0f s\n",
        options.deviceEverySeconds, from.c_str(), firstAsked, busy, refused, length);
  } else {
    std::printf(
        "the newcomer (every %d s, %s): first asked at %.2f s, %d busy answers, %d refused at "
        "once, asked about at %.2f s (%.1f s after its first ask)\n",
        options.deviceEverySeconds, from.c_str(), firstAsked, busy, refused, prompted,
        prompted - firstAsked);
  }
  const std::string log = bench.hostLog();
  std::printf("host log: %zu \"wait for their turns\" lines, %zu \"waits for the user\" lines\n",
              occurrences(log, "wait for their turns"), occurrences(log, "waits for the user"));
  std::printf("host: %s; %.1f s of processor time\n", gauge.summary().c_str(),
              gauge.latest().cpuSeconds - gauge.first().cpuSeconds);
}

}  // namespace norvane::bench
