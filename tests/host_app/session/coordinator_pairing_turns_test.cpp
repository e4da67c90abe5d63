// Devices waiting for the one pairing prompt have it in the order they first asked, against
// strangers that ask far more often, take a fresh key and address for every request, or ask
// with many keys from one address or one /64.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator_fakes.h"
#include "discovery/connection_security.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// Who was asked about, and when, from the start of the run.
struct Prompt {
  std::string name;
  SteadyDuration at;
};

// A started host on which each prompt ends with the user's "no" after answerAfter(name), or runs
// out when that is longer than the prompt's time.
class TurnsHost {
 public:
  TurnsHost(const std::string& name, std::function<SteadyDuration(const std::string&)> answerAfter)
      : h(name) {
    h.trustGate->setApprovalHandler([this, answerAfter](Uuid, std::string asked, std::string,
                                                        SteadyDuration) -> asio::awaitable<bool> {
      prompts.push_back({asked, h.timers->now() - start});
      co_await h.timers->sleep(answerAfter(asked));
      co_return false;
    });
    h.run(h.coordinator->startSession());
    start = h.timers->now();
  }

  // An offer with `key` from `address`, on a connection of its own.
  void ask(const std::string& key, const std::string& name, const std::string& address) {
    h.signaling->deliver(strangerOffer(key, name), ++connection, address);
  }
  // The same where the host's connection limit lets it through (five a minute per address);
  // false when it refused the connection, which the coordinator then never sees.
  bool askLimited(const std::string& key, const std::string& name, const std::string& address) {
    if (!limiter.shouldAllow(address)) return false;
    ask(key, name, address);
    return true;
  }
  // Every `step` of virtual time, until `length` has passed or `done` holds: `tick` asks, and
  // what it asked is taken in before time moves on.
  void run(
      SteadyDuration step, SteadyDuration length,
      const std::function<void(SteadyDuration now)>& tick,
      const std::function<bool()>& done = [] { return false; }) {
    for (SteadyDuration now{}; now < length && !done(); now += step) {
      tick(now);
      h.settle();
      h.advance(step);
    }
  }
  bool wasAsked(const std::string& name) const { return promptedAt(name).has_value(); }
  std::optional<SteadyDuration> promptedAt(const std::string& name) const {
    const auto prompt = std::find_if(prompts.begin(), prompts.end(),
                                     [&](const Prompt& p) { return p.name == name; });
    if (prompt == prompts.end()) return std::nullopt;
    return prompt->at;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : prompts) out.push_back(p.name);
    return out;
  }
  // Every reply the host sent was the busy answer, as on the wire before devices waited.
  bool onlyBusyAnswers() const {
    const auto kinds = h.signaling->sentKinds();
    return std::all_of(kinds.begin(), kinds.end(),
                       [](auto kind) { return kind == SignalingMessageKind::hostBusy; });
  }

  // Declared before the coordinator, which writes to it until it goes.
  LogCapture log;
  CoordinatorHarness h;
  TimerSource::TimePoint start;
  std::vector<Prompt> prompts;
  std::uint64_t connection = 0;
  ConnectionSecurity::ConnectionRateLimiter limiter{
      SignalingStrangerBudget::kConnectionsPerAddressPerMinute,
      SignalingStrangerBudget::kConnectionWindowSeconds, [this] {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(h.timers->now() -
                                                                            start));
      }};
};

std::string keyNumber(int n) {
  char key[65];
  std::snprintf(key, sizeof key, "%064x", n);
  return key;
}

// Whether one asking every `period` from `first` on asks at `now`.
bool due(SteadyDuration now, SteadyDuration first, SteadyDuration period) {
  return now >= first && (now - first) % period == SteadyDuration::zero();
}

// The attack: a stranger asks every 100 ms with a fresh key from a fresh address, and leaves
// each prompt it gets to run out. Two new devices ask every 3 s, "Early" from 1.5 s, "Late" from
// 30.5 s. Each device is asked about at its first ask after the prompt before it ended, Early
// first; Late, asking just before Early once the first prompt ran out, does not overtake it; the
// stranger's places, each asked for once, are gone by then. Every refusal is the busy answer.
TEST(CoordinatorPairingTurns,
     DevicesHaveThePromptInTheOrderTheyFirstAskedAgainstARotatingStranger) {
  TurnsHost host("turns-rotation", [](const std::string&) { return 1h; });
  const auto prompt = HostSessionCoordinator::trustPromptTimeout;
  int fresh = 0;
  host.run(100ms, 190s, [&](SteadyDuration now) {
    if (due(now, 1500ms, 3s) && !host.wasAsked("Early"))
      host.ask(std::string(64, 'a'), "Early", "192.0.2.10");
    if (due(now, 30500ms, 3s) && !host.wasAsked("Late"))
      host.ask(std::string(64, 'b'), "Late", "192.0.2.20");
    ++fresh;
    host.ask(keyNumber(fresh), "Stranger",
             "10.0." + std::to_string(fresh / 250) + "." + std::to_string(1 + fresh % 250));
  });
  const auto names = host.names();
  ASSERT_GE(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"Stranger", "Early", "Late"}))
      << ::testing::PrintToString(names);
  EXPECT_EQ(host.prompts[0].at, 0s);
  EXPECT_EQ(host.prompts[1].at, prompt + 1500ms) << "Early's next ask after the first ran out";
  EXPECT_EQ(host.prompts[2].at, 2 * prompt + 3500ms) << "Late's next ask after Early's ran out";
  EXPECT_TRUE(host.onlyBusyAnswers());
}

// While "Holder"'s prompt waits its minute: "Early" asks twice, at 1.5 s and 4.5 s, and then
// stops until 75 s; "Middle" asks at 9 s, again kKeepPlaceFor later, exactly, and then every 3 s;
// "Late" asks every second from 20 s. When the prompt frees at 60 s only Late is asking: it has
// its turn, which the user ends after 30 s. Early's place went at 64.5 s, so asking again from
// 75 s it is placed after Middle, which kept its place by asking just in time: when Late's prompt
// ends, Early asking first is turned away, and Middle, then Early, have their turns.
TEST(CoordinatorPairingTurns, ADeviceKeepsItsPlaceWhileItKeepsAskingAndLosesItOnceItStops) {
  TurnsHost host("turns-keep-asking", [](const std::string& name) {
    return name == "Holder" ? 1h : name == "Late" ? 30s : 1s;
  });
  const auto keep = SignalingStrangerBudget::Pairing::kKeepPlaceFor;
  const auto prompt = HostSessionCoordinator::trustPromptTimeout;
  ASSERT_LT(4500ms + keep, 75s) << "Early's place has gone when it asks again";
  ASSERT_LT(9s + keep, prompt + 30s) << "Middle asks again while Late's prompt is up";
  host.run(500ms, 150s, [&](SteadyDuration now) {
    if (now == 0s) host.ask(std::string(64, 'c'), "Holder", "192.0.2.1");
    if (!host.wasAsked("Early") && (now == 1500ms || now == 4500ms || due(now, 75s, 3s)))
      host.ask(std::string(64, 'a'), "Early", "192.0.2.10");
    if (!host.wasAsked("Middle") && (now == 9s || due(now, 9s + keep, 3s)))
      host.ask(std::string(64, 'd'), "Middle", "192.0.2.30");
    if (!host.wasAsked("Late") && due(now, 20s, 1s))
      host.ask(std::string(64, 'b'), "Late", "192.0.2.20");
  });
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Holder", "Late", "Middle", "Early"}));
  ASSERT_EQ(host.prompts.size(), 4u);
  EXPECT_EQ(host.prompts[1].at, prompt);
  EXPECT_EQ(host.prompts[2].at, prompt + 30s) << "Early asks first then, and is turned away";
  EXPECT_EQ(host.prompts[3].at, prompt + 33s);
  EXPECT_TRUE(host.onlyBusyAnswers());
}

// A stranger keeps asking every 3 s with six keys from one address, ten from addresses of one
// IPv6 /64 and one from each of three more addresses, from just after a prompt came up; a new
// device asks every 3 s from just after them. The stranger has one turn per address and four for
// the /64 before the device: what its addresses and /64s allow, not what its keys would.
TEST(CoordinatorPairingTurns, AStrangerHoldsTurnsPerAddressAndNetworkNotPerKey) {
  TurnsHost host("turns-bounds", [](const std::string&) { return 1s; });
  struct Identity {
    std::string key;
    std::string address;
  };
  std::vector<Identity> stranger;
  for (int i = 0; i < 6; ++i) stranger.push_back({keyNumber(100 + i), "203.0.113.7"});
  for (int i = 0; i < 10; ++i)
    stranger.push_back({keyNumber(200 + i), "2001:db8:1::" + std::to_string(i + 1)});
  for (int i = 0; i < 3; ++i)
    stranger.push_back({keyNumber(300 + i), "198.51.100." + std::to_string(i + 1)});
  host.run(
      250ms, 180s,
      [&](SteadyDuration now) {
        if (now == 0s) host.ask(std::string(64, 'c'), "Holder", "192.0.2.1");
        if (due(now, 250ms, 3s)) {
          for (const auto& [key, address] : stranger) host.ask(key, "Stranger", address);
        }
        if (due(now, 500ms, 3s)) host.ask(std::string(64, 'a'), "Device", "192.0.2.10");
      },
      [&] { return host.wasAsked("Device"); });
  ASSERT_TRUE(host.wasAsked("Device")) << ::testing::PrintToString(host.names());
  const auto names = host.names();
  const auto before = std::count(names.begin(), names.end(), "Stranger");
  using Budget = SignalingStrangerBudget::Pairing;
  EXPECT_LE(before, static_cast<long>(Budget::kWaitingPerAddress + Budget::kWaitingPerNetwork + 3))
      << ::testing::PrintToString(names);
  EXPECT_TRUE(host.onlyBusyAnswers());
}

// A stranger in the device's own IPv6 /64 asks every second with a fresh key from a fresh address
// of it, each prompt it gets answered "no" after 2 s or left to run out; in two of the cases three
// more of its keys keep asking every 12 s from the start. A new device of that /64 retries every
// 5 s from 10.5 s on, once ten fresh keys wait, as far as the connection limit lets it (five a
// minute). The fresh keys never push the device out of its place nor hold the prompt from it: it
// has its turn after the stranger's first prompt and one for each keeper (all placed before it),
// at its first ask once the fresh keys placed before it have stopped asking (kRetryWithin after
// its first ask: each asked once) and the prompt before it has ended.
TEST(CoordinatorPairingTurns, FreshKeysFromTheDevicesOwnNetworkNeitherPushItOutNorHoldItsTurn) {
  const auto prompt = HostSessionCoordinator::trustPromptTimeout;
  const auto askedOnce = SignalingStrangerBudget::Pairing::kRetryWithin;
  const SteadyDuration firstAsk = 10500ms, retry = 5s, keeperEvery = 12s;
  // A minute after its first ask, when its first connection leaves the limit's window.
  const SteadyDuration limited = firstAsk + 60s;
  const std::vector<std::string> keepers = {"Stranger", "Keeper", "Keeper", "Keeper"};
  const struct {
    const char* name;
    int keepers;
    SteadyDuration answer;
    std::vector<std::string> before;
    SteadyDuration bound;
  } cases[] = {
      {"the user says no", 0, 2s, {"Stranger"}, firstAsk + askedOnce + retry},
      {"the user does nothing", 0, 1h, {"Stranger"}, limited},
      {"three keepers, the user says no", 3, 2s, keepers, limited},
      {"three keepers, the user does nothing", 3, 1h, keepers,
       4 * prompt + 3 * keeperEvery + retry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnsHost host("turns-own-network", [&](const std::string&) { return c.answer; });
    const auto inNetwork = [](int n) {
      char address[48];
      std::snprintf(address, sizeof address, "2001:db8:1:0:%x::%x", n / 1000 + 1, n % 1000 + 1);
      return std::string(address);
    };
    int fresh = 0;
    host.run(
        500ms, 600s,
        [&](SteadyDuration now) {
          if (due(now, 0s, 1s)) {
            ++fresh;
            host.askLimited(keyNumber(fresh), "Stranger", inNetwork(fresh));
          }
          for (int k = 0; k < c.keepers; ++k) {
            if (due(now, 500ms + k * 4s, keeperEvery))
              host.askLimited(keyNumber(100000 + k), "Keeper", inNetwork(50000 + k));
          }
          if (due(now, firstAsk, retry))
            host.askLimited(std::string(64, 'd'), "Device", inNetwork(60000));
        },
        [&] { return host.wasAsked("Device"); });
    auto expected = c.before;
    expected.push_back("Device");
    EXPECT_EQ(host.names(), expected);
    EXPECT_LE(host.promptedAt("Device").value_or(SteadyDuration::max()), c.bound);
    EXPECT_TRUE(host.onlyBusyAnswers());
  }
}

// "Holder"'s prompt runs out at 60 s. Two keys ask once each, at 50 s and 56 s, and never again; a
// new device asks every 5 s from 57 s on, as the connection limit lets it. The keys placed before
// it hold the free prompt from it no longer than kRetryWithin after they asked, as a device told
// to retry in 5 s would have by then: it has the prompt at its first ask after that.
TEST(CoordinatorPairingTurns, KeysThatAskedOnceHoldAFreePromptNoLongerThanTheyAreAsking) {
  TurnsHost host("turns-asked-once", [](const std::string&) { return 1h; });
  const auto askedOnce = SignalingStrangerBudget::Pairing::kRetryWithin;
  ASSERT_GT(55s + askedOnce, HostSessionCoordinator::trustPromptTimeout)
      << "one asks when it frees";
  ASSERT_LT(55s + askedOnce, 67s);
  host.run(
      500ms, 240s,
      [&](SteadyDuration now) {
        if (now == 0s) host.ask(std::string(64, 'c'), "Holder", "192.0.2.1");
        if (now == 50s) host.ask(keyNumber(1), "Once", "198.51.100.1");
        if (now == 56s) host.ask(keyNumber(2), "Once", "198.51.100.2");
        if (due(now, 57s, 5s)) host.askLimited(std::string(64, 'd'), "Device", "192.0.2.10");
      },
      [&] { return host.wasAsked("Device"); });
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Holder", "Device"}));
  ASSERT_TRUE(host.wasAsked("Device"));
  EXPECT_EQ(*host.promptedAt("Device"), 67s) << "its first ask after 56 s + kRetryWithin";
  EXPECT_TRUE(host.onlyBusyAnswers());
}

// A device placed first, which the connection limit holds back (five asks in 20 s, then 40 s of
// silence) each time a prompt ends; a stranger's keys, placed after it, ask every second from
// fresh addresses of another /64, so one of them asks the moment each prompt ends. With the user
// doing nothing, each prompt lasts the limit's minute, and the prompt would end in the device's
// silence every time. The device loses one turn to them and no more.
TEST(CoordinatorPairingTurns, ADeviceTheConnectionLimitHoldsBackLosesOneTurnAtMost) {
  TurnsHost host("turns-held-back", [](const std::string&) { return 1h; });
  int address = 0;
  host.run(
      500ms, 900s,
      [&](SteadyDuration now) {
        if (now == 0s) host.ask(std::string(64, 'c'), "Holder", "192.0.2.1");
        for (int k = 0; k < 3; ++k) {
          if (due(now, 31s + k * 1s, 1s))
            host.askLimited(keyNumber(100 + k), "Keeper",
                            "2001:db8:2::" + std::to_string(++address));
        }
        if (due(now, 30s, 5s)) host.askLimited(std::string(64, 'd'), "Device", "192.0.2.10");
      },
      [&] { return host.wasAsked("Device"); });
  ASSERT_TRUE(host.wasAsked("Device")) << host.prompts.size() << " prompts";
  const auto names = host.names();
  EXPECT_EQ(names.front(), "Holder");
  EXPECT_LE(std::count(names.begin(), names.end(), "Keeper"), 1) << ::testing::PrintToString(names);
  EXPECT_TRUE(host.onlyBusyAnswers());
}

// A device waiting for the prompt that the user trusts meanwhile (its key added by other means)
// is served as a trusted client and holds no place after that: the next new device is asked
// about at once.
TEST(CoordinatorPairingTurns, ADeviceTrustedWhileItWaitsHoldsNoPlace) {
  TurnsHost host("turns-trusted", [](const std::string&) { return 1h; });
  auto& h = host.h;
  const Uuid phone = Uuid::random();
  const auto phoneOffers = [&] {
    h.signaling->deliver(CoordinatorHarness::message(
                             SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                             phone, std::string("Phone")),
                         ++host.connection, "192.0.2.10");
    h.settle();
  };
  host.ask(std::string(64, 'c'), "Holder", "192.0.2.1");
  h.settle();
  h.advance(30s);
  phoneOffers();
  ASSERT_EQ(host.names(), std::vector<std::string>{"Holder"});
  h.advance(HostSessionCoordinator::trustPromptTimeout - 30s);

  h.trustClient(phone);
  phoneOffers();
  ASSERT_EQ(h.signaling->answers.size(), 1u) << "served as a trusted client";
  h.run(h.coordinator->stopSession());
  h.run(h.coordinator->startSession());
  host.ask(std::string(64, 'd'), "Newcomer", "192.0.2.20");
  h.settle();
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Holder", "Newcomer"}));
}

}  // namespace
}  // namespace norvane::test
