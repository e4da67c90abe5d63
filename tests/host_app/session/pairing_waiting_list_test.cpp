// Who waits for the pairing prompt, in which order, and how many places a stranger can hold.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "async/timer_source.h"
#include "host_app/session/pairing_waiting_list.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using Budget = SignalingStrangerBudget::Pairing;

const PairingWaitingList::MayHaveThePrompt kEveryone = [](const std::string&, const std::string&) {
  return true;
};

struct WaitingList {
  explicit WaitingList(PairingWaitingBounds bounds = {}) : list(timers, bounds) {}

  asio::io_context io;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(io);
  PairingWaitingList list;

  // The keys holding places, first in line first (read through the pass isAnyoneAhead makes).
  std::vector<std::string> inLine() {
    std::vector<std::string> seen;
    list.isAnyoneAhead("nobody", [&](const std::string& key, const std::string&) {
      seen.push_back(key);
      return false;
    });
    return seen;
  }
};

// Devices wait in the order they first asked, whoever asks more often; one that stops asking for
// longer than kKeepPlaceFor loses its place and, asking again, goes to the back.
TEST(PairingWaitingList, TurnsGoInTheOrderOfFirstAsksWhileEachKeepsAsking) {
  WaitingList w;
  auto& list = w.list;
  ASSERT_TRUE(list.join("first", "192.0.2.1"));
  w.timers->advance(1s);
  ASSERT_TRUE(list.join("second", "192.0.2.2"));
  ASSERT_TRUE(list.join("third", "2001:db8::3"));
  EXPECT_TRUE(list.join("second", "192.0.2.9")) << "a device keeps its one place";
  EXPECT_EQ(w.inLine(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(list.isAnyoneAhead("first", kEveryone));
  EXPECT_TRUE(list.isAnyoneAhead("third", kEveryone));
  EXPECT_TRUE(list.isAnyoneAhead("a newcomer", kEveryone));

  // "first" asks exactly as late as it may, "second" and "third" often; "first" keeps its place.
  list.asked("first", "192.0.2.1");
  for (int i = 0; i < 3; ++i) {
    for (int s = 0; s < 5; ++s) {
      w.timers->advance(Budget::kKeepPlaceFor / 5);
      list.asked("second", "192.0.2.1");
      list.asked("third", "192.0.2.1");
    }
    list.asked("first", "192.0.2.1");
  }
  EXPECT_EQ(w.inLine(), (std::vector<std::string>{"first", "second", "third"}));

  // Now "first" stops asking: its place goes once kKeepPlaceFor has passed.
  w.timers->advance(Budget::kKeepPlaceFor);
  list.asked("second", "192.0.2.1");
  list.asked("third", "192.0.2.1");
  EXPECT_TRUE(list.holdsPlace("first"));
  w.timers->advance(1ms);
  EXPECT_FALSE(list.holdsPlace("first"));
  EXPECT_FALSE(list.isAnyoneAhead("second", kEveryone));
  ASSERT_TRUE(list.join("first", "192.0.2.1"));
  EXPECT_EQ(w.inLine(), (std::vector<std::string>{"second", "third", "first"}));

  // The one at the front takes its turn.
  list.leave("second");
  EXPECT_FALSE(list.isAnyoneAhead("third", kEveryone));
  EXPECT_EQ(list.size(), 2u);
}

// One that may not have the prompt now (cooling down, by its key or by where it asks from, as the
// cooldown recorded that address) is passed over but keeps its place.
TEST(PairingWaitingList, ADeviceThatMayNotHaveThePromptIsPassedOverAndKeepsItsPlace) {
  WaitingList w;
  ASSERT_TRUE(w.list.join("cooling", "::ffff:192.0.2.1"));
  ASSERT_TRUE(w.list.join("next", "192.0.2.2"));
  ASSERT_TRUE(w.list.join("last", "192.0.2.3"));
  std::set<std::string> coolingAddresses = {"::ffff:192.0.2.1"};
  const auto mayHave = [&](const std::string&, const std::string& address) {
    return !coolingAddresses.contains(address);
  };
  EXPECT_FALSE(w.list.isAnyoneAhead("next", mayHave));
  EXPECT_TRUE(w.list.isAnyoneAhead("last", mayHave));
  EXPECT_TRUE(w.list.isAnyoneAhead("a newcomer", mayHave));

  // It asks from elsewhere now: it may have the prompt, and it is first again.
  w.list.asked("cooling", "192.0.2.9");
  EXPECT_TRUE(w.list.isAnyoneAhead("next", mayHave));
  EXPECT_FALSE(w.list.isAnyoneAhead("cooling", mayHave));
  coolingAddresses.insert("192.0.2.9");
  coolingAddresses.insert("192.0.2.2");
  EXPECT_FALSE(w.list.isAnyoneAhead("last", mayHave)) << "all before it are passed over";
}

// When the prompt is free an asker is turned away only for a place before it that is asking:
// "keeper", asking every 5 s, has its turn before "device" and "late"; "once", which asked once,
// and "device", silent for a while, are passed over and keep their order. Having asked more than
// once, "device" lost that turn as a device the connection limit holds back would: from then on
// it holds the free prompt from those behind it until its own turn; "once" holds it from nobody.
TEST(PairingWaitingList, AFreePromptGoesToTheEarliestAskingAndThoseNotAskingKeepTheirOrder) {
  WaitingList w;
  auto& list = w.list;
  ASSERT_TRUE(list.join("once", "192.0.2.1"));
  ASSERT_TRUE(list.join("device", "192.0.2.2"));
  w.timers->advance(1s);
  ASSERT_TRUE(list.join("keeper", "192.0.2.3"));
  w.timers->advance(1s);
  ASSERT_TRUE(list.join("late", "192.0.2.4"));
  w.timers->advance(3s);
  list.asked("device", "192.0.2.2");
  for (int i = 0; i < 4; ++i) {
    w.timers->advance(4s);
    list.asked("keeper", "192.0.2.3");
  }
  w.timers->advance(Budget::kAskingWithin - 4s * 4 + 5s);
  list.asked("keeper", "192.0.2.3");
  list.asked("late", "192.0.2.4");
  EXPECT_TRUE(list.isAnyoneAhead("late", kEveryone)) << "the keeper asks";
  EXPECT_TRUE(list.isAnyoneAhead("a newcomer", kEveryone));
  ASSERT_FALSE(list.isAnyoneAhead("keeper", kEveryone)) << "none before it asks";
  list.hasThePrompt("keeper");
  EXPECT_EQ(w.inLine(), (std::vector<std::string>{"once", "device", "late"}));

  EXPECT_TRUE(list.isAnyoneAhead("late", kEveryone)) << "the device lost a turn";
  EXPECT_TRUE(list.isAnyoneAhead("a newcomer", kEveryone));
  const auto onlyOnce = [](const std::string& key, const std::string&) { return key == "once"; };
  EXPECT_FALSE(list.isAnyoneAhead("late", onlyOnce)) << "the key that asked once holds nothing";
  EXPECT_FALSE(list.isAnyoneAhead("device", kEveryone));

  // Once asking again, the first placed is first again.
  list.asked("once", "192.0.2.1");
  EXPECT_TRUE(list.isAnyoneAhead("device", kEveryone));
  list.hasThePrompt("once");
  EXPECT_FALSE(list.isAnyoneAhead("device", kEveryone));
  list.hasThePrompt("device");
  EXPECT_EQ(w.inLine(), std::vector<std::string>{"late"});
}

// The bounds: one place per address (however the address is written), 32 per IPv6 /64, 512 in
// all. A newcomer whose /64 or the total is full takes the place of a key that asked once and is
// not asking: of whoever holds the most, the latest placed. A place that is asking or that asked
// again is never taken: where there is no other, the newcomer has none.
TEST(PairingWaitingList, PlacesAreBoundedPerAddressPerNetworkAndInTotal) {
  static_assert(Budget::kWaitingPerAddress == 1 && Budget::kWaitingPerNetwork == 32);
  const auto v6 = [](int network, int host) {
    return "2001:db8:0:" + std::to_string(network) + "::" + std::to_string(host);
  };
  const auto v4 = [](int host) {
    return "198.51." + std::to_string(host / 250) + "." + std::to_string(1 + host % 250);
  };
  const auto pastAsking = Budget::kAskingWithin + 1s;

  {
    SCOPED_TRACE("per address");
    WaitingList w;
    ASSERT_TRUE(w.list.join("a", "192.0.2.1"));
    EXPECT_FALSE(w.list.join("b", "192.0.2.1"));
    EXPECT_FALSE(w.list.join("c", "::ffff:192.0.2.1"));
    ASSERT_TRUE(w.list.join("d", v6(1, 1)));
    EXPECT_FALSE(w.list.join("e", "2001:DB8:0:1:0::1"));
    EXPECT_FALSE(w.list.join("", "192.0.2.7")) << "no key, no place";
    EXPECT_EQ(w.inLine(), (std::vector<std::string>{"a", "d"}));
  }
  {
    SCOPED_TRACE("per /64");
    WaitingList w;
    ASSERT_TRUE(w.list.join("device", v6(1, 100)));
    for (int i = 1; i < 32; ++i) ASSERT_TRUE(w.list.join("n" + std::to_string(i), v6(1, i)));
    ASSERT_TRUE(w.list.join("elsewhere", v6(2, 1)));
    EXPECT_FALSE(w.list.join("all asking", v6(1, 200)));

    w.timers->advance(pastAsking);
    w.list.asked("device", v6(1, 100));
    w.list.asked("n31", v6(1, 31));
    w.timers->advance(pastAsking);
    w.list.asked("n1", v6(1, 1));
    // n1 is asking; of the others "device" and "n31" have asked twice.
    ASSERT_TRUE(w.list.join("a", v6(1, 201)));
    EXPECT_FALSE(w.list.holdsPlace("n30"));
    ASSERT_TRUE(w.list.join("b", v6(1, 202)));
    EXPECT_FALSE(w.list.holdsPlace("n29")) << "not a, which is asking";
    w.timers->advance(pastAsking);
    w.list.asked("b", v6(1, 202));
    ASSERT_TRUE(w.list.join("c", v6(1, 203)));
    EXPECT_FALSE(w.list.holdsPlace("a")) << "the latest of those that asked once";
    for (int i = 2; i <= 28; ++i) ASSERT_TRUE(w.list.join("m" + std::to_string(i), v6(1, 300 + i)));
    EXPECT_FALSE(w.list.holdsPlace("n2"));
    const auto line = w.inLine();
    EXPECT_EQ(std::vector<std::string>(line.begin(), line.begin() + 4),
              (std::vector<std::string>{"device", "n1", "n31", "elsewhere"}));
    EXPECT_EQ(line.size(), 33u);
    // Every other place is asking; those that are not asked twice, and keep their places.
    EXPECT_FALSE(w.list.join("d", v6(1, 400)));
    EXPECT_TRUE(w.list.holdsPlace("n31"));
    EXPECT_TRUE(w.list.holdsPlace("device"));
  }
  {
    SCOPED_TRACE("in total");
    WaitingList w;
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(w.list.join("net" + std::to_string(i), v6(1, i)));
    for (int i = 0; w.list.size() < Budget::kWaitingInTotal; ++i)
      ASSERT_TRUE(w.list.join("v4-" + std::to_string(i), v4(i)));
    EXPECT_FALSE(w.list.join("all asking", v4(1000)));
    w.timers->advance(pastAsking);
    // The /64 holding the most loses its latest places first, not the newcomers' ...
    int fresh = 1000;
    for (const char* gone : {"net4", "net3", "net2"}) {
      SCOPED_TRACE(gone);
      EXPECT_TRUE(w.list.join(std::string("for ") + gone, v4(++fresh)));
      EXPECT_FALSE(w.list.holdsPlace(gone));
      EXPECT_EQ(w.list.size(), Budget::kWaitingInTotal);
    }
    // ... then everyone holds one: each newcomer takes the latest place that is not asking.
    ASSERT_TRUE(w.list.join("late", v4(2000)));
    ASSERT_TRUE(w.list.join("later", v4(2001)));
    const auto line = w.inLine();
    ASSERT_EQ(line.size(), Budget::kWaitingInTotal);
    EXPECT_EQ(line.front(), "net1");
    EXPECT_EQ(line[1], "v4-0");
    EXPECT_EQ(
        std::vector<std::string>(line.end() - 6, line.end()),
        (std::vector<std::string>{"v4-505", "for net4", "for net3", "for net2", "late", "later"}));
  }
}

// A stranger bringing a fresh key and address many times a second fills every place with keys
// that are asking, faster than places stop asking. A device that asked five times and is then
// held silent by the connection limit keeps its place through the silence, and has the prompt
// at its next ask once the prompt is free.
TEST(PairingWaitingList, ADeviceHeldSilentKeepsItsPlaceWhileFreshKeysFillTheRest) {
  WaitingList w;
  const auto fresh = [](int i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
  };
  ASSERT_TRUE(w.list.join("device", "192.0.2.5"));
  int stranger = 0;
  // 80 fresh keys a second, each asking once, as the coordinator places a key turned away busy.
  for (std::chrono::microseconds at{0}; at < 63s; at += 12500us) {
    w.timers->advance(12500us);
    w.list.join("fresh " + std::to_string(stranger), fresh(stranger));
    ++stranger;
    if (at < 13s && at % 3s == 0us && at > 0us) w.list.asked("device", "192.0.2.5");
    ASSERT_TRUE(w.list.holdsPlace("device"))
        << "at " << std::chrono::duration<double>(at).count() << " s";
  }
  EXPECT_EQ(w.list.size(), Budget::kWaitingInTotal);
  w.list.asked("device", "192.0.2.5");
  EXPECT_FALSE(w.list.isAnyoneAhead("device", kEveryone));
}

// Any history of asks, turns, silences and departures from many devices over few addresses and
// /64s, with bounds small enough that every one is reached often. After every step the bounds
// hold and those waiting are in the order they joined; no newcomer took the place of one that
// was asking (asked within kAskingWithin, or kRetryWithin having asked once) or asked again,
// nobody had the prompt while one placed before it was asking, and while the list has room a
// newcomer from an address and /64 of its own gets a place.
TEST(PairingWaitingList, AnyHistoryKeepsTheBoundsTheOrderAndTheTurnsOfThoseAsking) {
  const PairingWaitingBounds bounds{1, 3, 12, 20s, 5s, 2s};
  std::mt19937 random(60);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WaitingList w(bounds);
    std::map<std::string, std::string> addressOf;
    std::map<std::string, int> joinedAs;  // the order of each current place's join
    std::map<std::string, TimerSource::TimePoint> lastAsked;
    std::map<std::string, int> asks;  // of each current place, its join included
    const auto askingNow = [&](const std::string& key) {
      const auto within = asks[key] > 1 ? bounds.askingWithin : bounds.retryWithin;
      return w.timers->now() - lastAsked[key] <= within;
    };
    const auto keptNow = [&](const std::string& key) {
      return w.timers->now() - lastAsked[key] <= bounds.keepPlaceFor;
    };
    int joins = 0, turns = 0;
    bool filled = false;
    for (int step = 0; step < 400; ++step) {
      const std::string key = "key" + std::to_string(random() % 60);
      // Twelve IPv4 addresses and three /64s.
      const int where = static_cast<int>(random() % 30);
      const std::string address =
          where < 12 ? "203.0.113." + std::to_string(where)
                     : "2001:db8:0:" + std::to_string(where % 3) + "::" + std::to_string(where);
      const auto before = w.inLine();
      switch (random() % 7) {
        case 0:
          w.list.leave(key);
          break;
        case 1:
          w.timers->advance(std::chrono::milliseconds(random() % 3000));
          break;
        case 2:
          w.list.asked(key, address);
          if (w.list.holdsPlace(key)) lastAsked[key] = w.timers->now(), ++asks[key];
          break;
        case 3: {
          w.list.asked(key, address);
          if (w.list.holdsPlace(key)) lastAsked[key] = w.timers->now(), ++asks[key];
          if (w.list.isAnyoneAhead(key, kEveryone)) break;
          for (const auto& waiting : before) {
            if (waiting == key) break;
            EXPECT_FALSE(askingNow(waiting)) << waiting << " was asking, before " << key;
          }
          w.list.hasThePrompt(key);
          ++turns;
          break;
        }
        default:
          if (!w.list.holdsPlace(key) && w.list.join(key, address)) {
            addressOf[key] = address;
            joinedAs[key] = ++joins;
            lastAsked[key] = w.timers->now();
            asks[key] = 1;
            for (const auto& waiting : before) {
              if (w.list.holdsPlace(waiting) || !keptNow(waiting)) continue;
              EXPECT_FALSE(askingNow(waiting)) << key << " took the place of " << waiting;
              EXPECT_EQ(asks[waiting], 1) << key << " took the place of " << waiting;
            }
          }
          break;
      }
      const auto line = w.inLine();
      ASSERT_LE(line.size(), bounds.inTotal);
      filled = filled || line.size() == bounds.inTotal;
      std::map<std::string, std::size_t> perAddress, perNetwork;
      int previous = 0;
      for (const auto& waiting : line) {
        const std::string& at = addressOf[waiting];
        ++perAddress[at];
        ++perNetwork[at.find(':') == std::string::npos ? at : at.substr(0, at.rfind("::"))];
        EXPECT_GT(joinedAs[waiting], previous) << "order of joins";
        previous = joinedAs[waiting];
      }
      for (const auto& [at, n] : perAddress) EXPECT_LE(n, bounds.perAddress) << at;
      for (const auto& [at, n] : perNetwork) EXPECT_LE(n, bounds.perNetwork) << at;
      if (line.size() < bounds.inTotal) {
        PairingWaitingList probe = w.list;
        EXPECT_TRUE(probe.join("newcomer", "2001:db8:ffff::1"));
      }
      if (HasFailure()) return;
    }
    EXPECT_TRUE(filled) << "the history reached the total";
    EXPECT_GT(turns, 0);
  }
}

}  // namespace
}  // namespace norvane::test
