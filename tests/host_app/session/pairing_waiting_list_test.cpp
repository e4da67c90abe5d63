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

// The bounds: one place per address (however the address is written), four per IPv6 /64, 512
// in all. A newcomer whose address holds none still gets one: its /64's latest, or, where the total
// is full, the latest of whoever holds the most goes; those who waited longest keep theirs.
TEST(PairingWaitingList, PlacesAreBoundedPerAddressPerNetworkAndInTotal) {
  static_assert(Budget::kWaitingPerAddress == 1 && Budget::kWaitingPerNetwork == 4);
  const auto v6 = [](int network, int host) {
    return "2001:db8:0:" + std::to_string(network) + "::" + std::to_string(host);
  };
  const auto v4 = [](int host) {
    return "198.51." + std::to_string(host / 250) + "." + std::to_string(1 + host % 250);
  };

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
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(w.list.join("n" + std::to_string(i), v6(1, i)));
    ASSERT_TRUE(w.list.join("elsewhere", v6(2, 1)));
    EXPECT_TRUE(w.list.join("n5", v6(1, 5)));
    EXPECT_TRUE(w.list.join("n6", v6(1, 6)));
    EXPECT_EQ(w.inLine(), (std::vector<std::string>{"n1", "n2", "n3", "elsewhere", "n6"}));
  }
  {
    SCOPED_TRACE("in total");
    WaitingList w;
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(w.list.join("net" + std::to_string(i), v6(1, i)));
    for (int i = 0; w.list.size() < Budget::kWaitingInTotal; ++i)
      ASSERT_TRUE(w.list.join("v4-" + std::to_string(i), v4(i)));
    // The /64 holding the most loses its latest places first ...
    int fresh = 1000;
    for (const char* gone : {"net4", "net3", "net2"}) {
      SCOPED_TRACE(gone);
      EXPECT_TRUE(w.list.join(std::string("for ") + gone, v4(++fresh)));
      EXPECT_FALSE(w.list.holdsPlace(gone));
      EXPECT_EQ(w.list.size(), Budget::kWaitingInTotal);
    }
    // ... then everyone holds one: each newcomer takes the place of the one that came last.
    ASSERT_TRUE(w.list.join("late", v4(2000)));
    ASSERT_TRUE(w.list.join("later", v4(2001)));
    const auto line = w.inLine();
    ASSERT_EQ(line.size(), Budget::kWaitingInTotal);
    EXPECT_EQ(line.front(), "net1");
    EXPECT_EQ(line[1], "v4-0");
    EXPECT_EQ(std::vector<std::string>(line.end() - 3, line.end()),
              (std::vector<std::string>{"for net4", "for net3", "later"}));
  }
}

// Any history of asks, turns and silences from many devices over few addresses and /64s, with
// bounds small enough that every one is reached often: after every step the bounds hold, those
// waiting are in the order they joined, and a newcomer from an address and /64 of its own would
// get a place.
TEST(PairingWaitingList, AnyHistoryKeepsTheBoundsTheOrderAndRoomForANewcomer) {
  const PairingWaitingBounds bounds{1, 3, 12, 20s};
  std::mt19937 random(60);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WaitingList w(bounds);
    std::map<std::string, std::string> addressOf;
    std::map<std::string, int> joinedAs;  // the order of each current place's join
    int joins = 0;
    bool filled = false;
    for (int step = 0; step < 400; ++step) {
      const std::string key = "key" + std::to_string(random() % 60);
      // Twelve IPv4 addresses and three /64s.
      const int where = static_cast<int>(random() % 30);
      const std::string address =
          where < 12 ? "203.0.113." + std::to_string(where)
                     : "2001:db8:0:" + std::to_string(where % 3) + "::" + std::to_string(where);
      switch (random() % 6) {
        case 0:
          w.list.leave(key);
          break;
        case 1:
          w.timers->advance(std::chrono::milliseconds(random() % 3000));
          break;
        case 2:
          w.list.asked(key, address);
          break;
        default:
          if (!w.list.holdsPlace(key) && w.list.join(key, address)) {
            addressOf[key] = address;
            joinedAs[key] = ++joins;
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
      PairingWaitingList probe = w.list;
      EXPECT_TRUE(probe.join("newcomer", "2001:db8:ffff::1"));
      if (HasFailure()) return;
    }
    EXPECT_TRUE(filled) << "the history reached the total";
  }
}

}  // namespace
}  // namespace norvane::test
