#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "discovery/connection_security.h"
#include "discovery/signaling_stranger_budget.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using stranger_budget::Admission;
using stranger_budget::Clock;
using stranger_budget::Connections;
using stranger_budget::FrameVerdict;
using Bounds = SignalingStrangerBudget;

// A budget and a moment, and connections opened into it in the states the cases need.
struct Scene {
  explicit Scene(std::size_t room = Bounds::kWithinTheirChance)
      : budget(room, [this](std::size_t count) {
          drawnAmong.push_back(count);
          return draw;
        }) {}

  Connections budget;
  Clock::time_point now = Clock::time_point{} + 1h;
  std::uint64_t nextID = 1;
  // What the budget's draws return, and among how many each was asked to pick.
  std::size_t draw = 0;
  std::vector<std::size_t> drawnAmong;

  // A new connection from `address` (network: its IPv6 /64, else itself), still within its
  // chance.
  std::uint64_t within(const std::string& address, const std::string& network = "") {
    const std::uint64_t id = nextID++;
    budget.open(id, address, network.empty() ? address : network, now + Bounds::kChanceToOffer);
    return id;
  }
  // One whose chance has passed without a frame (a bare connect, a byte held).
  std::uint64_t past(const std::string& address, const std::string& network = "") {
    const std::uint64_t id = nextID++;
    budget.open(id, address, network.empty() ? address : network, now - 1s);
    return id;
  }
  // One whose offer was read and waits to be taken up.
  std::uint64_t offered(const std::string& address, const std::string& network = "") {
    const std::uint64_t id = within(address, network);
    budget.frameRead(id, FrameVerdict::delivered);
    return id;
  }
  std::uint64_t takenUp(const std::string& address) {
    const std::uint64_t id = offered(address);
    budget.takenUp(id);
    return id;
  }
  void many(std::size_t count, const std::function<std::uint64_t(const std::string&)>& open,
            const std::string& prefix) {
    for (std::size_t i = 0; i < count; ++i) open(prefix + std::to_string(i + 1));
  }
};

const std::string kNet = "fd00::/64";
std::string inNet(int host) {
  return "fd00::" + std::to_string(host);
}

TEST(StrangerBudget, OnlyAnAddressAtItsOwnShareIsRefused) {
  const struct {
    const char* name;
    std::function<void(Scene&)> setUp;
    std::string address;
    Admission expected;
  } cases[] = {
      {"an address's fourth",
       [](Scene& s) {
         s.many(
             3, [&](auto&) { return s.past("192.0.2.1"); }, "");
       },
       "192.0.2.1", Admission::admitted},
      {"an address's fifth",
       [](Scene& s) {
         s.many(
             4, [&](auto&) { return s.past("192.0.2.1"); }, "");
       },
       "192.0.2.1", Admission::addressFull},
      {"an IPv6 address's fifth",
       [](Scene& s) {
         s.many(
             4, [&](auto&) { return s.within(inNet(1), kNet); }, "");
       },
       inNet(1), Admission::addressFull},
      {"a neighbour in a /64 that holds forty",
       [](Scene& s) {
         for (int i = 1; i <= 40; ++i) s.past(inNet(i), kNet);
       },
       inNet(99), Admission::admitted},
      {"taken-up connections count at their address",
       [](Scene& s) {
         s.many(
             4, [&](auto&) { return s.takenUp("192.0.2.1"); }, "");
       },
       "192.0.2.1", Admission::addressFull},
      {"a known client's address",
       [](Scene& s) {
         s.budget.trustedKeyShown(s.offered("192.0.2.1"));
         s.many(
             6, [&](auto&) { return s.past("192.0.2.1"); }, "");
       },
       "192.0.2.1", Admission::admitted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.setUp(scene);
    EXPECT_EQ(scene.budget.admit(c.address), c.expected);
  }
}

// Which connections a full bound closes, for a newcomer or for a connection that has just had its
// chance: the source holding the most goes first (its address, then its /64, the one holding the
// oldest among equals), its oldest past their chance; never the newcomer, the current connection
// or one with a trusted key. A /64 holds no bound of its own.
TEST(StrangerBudget, AFullBoundTakesItsRoomFromWhoHoldsTheMost) {
  const struct {
    const char* name;
    std::function<void(Scene&)> setUp;
    std::optional<std::uint64_t> current;
    std::vector<std::uint64_t> closed;
  } cases[] = {
      {"sixteen past their chance and a newcomer within it",
       [](Scene& s) {
         s.many(
             16, [&](const auto& a) { return s.past(a); }, "192.0.2.");
         s.within("198.51.100.1");
       },
       std::nullopt,
       {}},
      {"one more past its chance: an address holding two, its oldest",
       [](Scene& s) {
         s.many(
             15, [&](const auto& a) { return s.past(a); }, "192.0.2.");
         s.past("192.0.2.7");  // 16
         s.offered("198.51.100.1");
       },
       std::nullopt,
       {7}},
      {"all hold one: the oldest, unless it is the current one",
       [](Scene& s) {
         s.many(
             17, [&](const auto& a) { return s.past(a); }, "192.0.2.");
         s.offered("198.51.100.1");
       },
       1,
       {2}},
      {"the current connection does not count against its /64's newcomer",
       [](Scene& s) {
         s.many(
             16, [&](const auto& a) { return s.past(a); }, "192.0.2.");
         s.offered(inNet(1), kNet);  // 17, the current one
         s.offered(inNet(2), kNet);
       },
       17,
       {1}},
      {"the /64 holding the most before an older IPv4 address",
       [](Scene& s) {
         s.many(
             8, [&](const auto& a) { return s.past(a); }, "192.0.2.");
         for (int i = 1; i <= 8; ++i) s.past(inNet(i), kNet);  // 9-16
         s.offered("198.51.100.1");
       },
       std::nullopt,
       {9}},
      {"within a /64 past their chance, its address holding the most",
       [](Scene& s) {
         for (int i = 1; i <= 14; ++i) s.past(inNet(i), kNet);
         s.past(inNet(6), kNet);  // 15
         s.past(inNet(6), kNet);  // 16
         s.offered(inNet(99), kNet);
       },
       std::nullopt,
       {6}},
      {"trusted connections are outside the bound",
       [](Scene& s) {
         s.many(
             16, [&](const auto& a) { return s.past(a); }, "192.0.2.");
         s.budget.trustedKeyShown(s.offered("198.51.100.1"));
         s.past("198.51.100.1");  // a known client's address
       },
       std::nullopt,
       {}},
      {"a /64's forty-first waiting connection, within the room",
       [](Scene& s) {
         for (int i = 1; i <= 20; ++i) s.within(inNet(i), kNet);
         for (int i = 21; i <= 40; ++i) s.past(inNet(i), kNet);
         s.within(inNet(41), kNet);
       },
       std::nullopt,
       {21, 22, 23, 24}},
      {"a /64's taken-up connections leave its waiting room alone",
       [](Scene& s) {
         for (int i = 1; i <= 8; ++i) {
           const auto id = s.offered(inNet(i), kNet);
           s.budget.takenUp(id);
         }
         s.within(inNet(9), kNet);
       },
       std::nullopt,
       {}},
      {"seventeen taken up beside the current one",
       [](Scene& s) {
         s.many(
             16, [&](const auto& a) { return s.takenUp(a); }, "192.0.2.");
         s.takenUp("192.0.2.5");
         s.takenUp("198.51.100.1");  // the current one
       },
       18,
       {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.setUp(scene);
    EXPECT_EQ(scene.budget.trim(scene.now, c.current), c.closed);
    EXPECT_TRUE(scene.drawnAmong.empty()) << "the room within their chance is not full";
  }
}

// Beyond the room within their chance, the connection to go is drawn among those of the source
// holding the most: the draw picks among them oldest first, the newcomer spared; the same draw
// never reaches beyond that source.
TEST(StrangerBudget, BeyondTheRoomTheDrawPicksAmongTheFullestSource) {
  constexpr std::size_t kRoom = 8;
  const struct {
    const char* name;
    std::function<void(Scene&)> setUp;
    std::size_t draw;
    std::optional<std::uint64_t> current;
    std::size_t among;
    std::vector<std::uint64_t> closed;
  } cases[] = {
      {"a /64's eight and an IPv4 newcomer: the first of the /64",
       [](Scene& s) {
         for (int i = 1; i <= 8; ++i) s.within(inNet(i), kNet);
         s.within("192.0.2.1");
       },
       0,
       std::nullopt,
       8,
       {1}},
      {"the same, the sixth of the /64",
       [](Scene& s) {
         for (int i = 1; i <= 8; ++i) s.within(inNet(i), kNet);
         s.within("192.0.2.1");
       },
       5,
       std::nullopt,
       8,
       {6}},
      {"a newcomer of that /64 is spared: the last of the rest",
       [](Scene& s) {
         for (int i = 1; i <= 9; ++i) s.within(inNet(i), kNet);
       },
       7,
       std::nullopt,
       8,
       {8}},
      {"an address holding two before a /64 holding six",
       [](Scene& s) {
         for (int i = 1; i <= 6; ++i) s.within(inNet(i), kNet);
         s.within("192.0.2.1");
         s.within("192.0.2.1");
         s.within("198.51.100.1");
       },
       1,
       std::nullopt,
       2,
       {8}},
      {"within a /64, its address holding the most",
       [](Scene& s) {
         s.within(inNet(1), kNet);
         s.within(inNet(1), kNet);
         for (int i = 2; i <= 7; ++i) s.within(inNet(i), kNet);
         s.within(inNet(99), kNet);
       },
       1,
       std::nullopt,
       2,
       {2}},
      {"the current connection neither goes nor counts",
       [](Scene& s) {
         for (int i = 1; i <= 8; ++i) s.within(inNet(i), kNet);
         s.within("192.0.2.1");
       },
       0,
       1,
       0,
       {}},
      {"past their chance they do not count",
       [](Scene& s) {
         for (int i = 1; i <= 8; ++i) s.past(inNet(i), kNet);
         for (int i = 1; i <= 8; ++i) s.within("192.0.2." + std::to_string(i));
       },
       0,
       std::nullopt,
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(kRoom);
    scene.draw = c.draw;
    c.setUp(scene);
    EXPECT_EQ(scene.budget.trim(scene.now, c.current), c.closed);
    EXPECT_EQ(scene.drawnAmong,
              c.among ? std::vector<std::size_t>{c.among} : std::vector<std::size_t>{});
  }
}

// A flood from a device's own /64 at any rate leaves the device odds in proportion to the room:
// after as many younger connections as the room holds, with the budget's own kind of generator,
// about (1 - 1/room)^room of its tries are still open, where a bound per /64 would leave none.
TEST(StrangerBudget, AFloodFromTheDevicesOwnPrefixLeavesItOdds) {
  constexpr std::size_t kRoom = 64;
  constexpr int kTries = 1000;
  std::mt19937_64 generator(7);
  int kept = 0;
  for (int t = 0; t < kTries; ++t) {
    Connections budget(kRoom, [&](std::size_t count) {
      return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
    });
    const auto now = Clock::time_point{} + 1h;
    std::uint64_t id = 0;
    const auto connect = [&] {
      ++id;
      budget.open(id, inNet(static_cast<int>(id)), kNet, now + Bounds::kChanceToOffer);
      return budget.trim(now, std::nullopt);
    };
    for (std::size_t n = 0; n < kRoom; ++n) connect();
    const std::uint64_t device = id + 1;
    // The room was full: one of the others goes, never the newcomer itself.
    const auto forDevice = connect();
    ASSERT_EQ(forDevice.size(), 1u);
    EXPECT_NE(forDevice.front(), device);
    bool open = true;
    for (std::size_t n = 0; n < kRoom && open; ++n) {
      const auto closed = connect();
      ASSERT_EQ(closed.size(), 1u);
      open = closed.front() != device;
    }
    kept += open ? 1 : 0;
  }
  const double expected = std::pow(1.0 - 1.0 / kRoom, static_cast<double>(kRoom));  // 0.37
  EXPECT_NEAR(static_cast<double>(kept) / kTries, expected, 0.05);
}

// A whole IPv4 /24 at its limiter's rate (each address five connections a minute, evenly), each
// connection silent through its TLS chance of 15 s: about 320 are within their chance at once,
// and the room a host with a desktop session's 1,024 descriptors has keeps every chance whole.
// The least room would not.
TEST(StrangerBudget, AWholeIPv4NetworkAtItsLimitersRateCutsNoChanceShort) {
  for (const auto& [room, whole] : {std::pair{Bounds::withinTheirChanceFor(1024), true},
                                    std::pair{Bounds::kWithinTheirChance, false}}) {
    SCOPED_TRACE("room " + std::to_string(room));
    Connections budget(room, [](std::size_t) { return 0; });
    const auto start = Clock::time_point{} + 1h;
    const auto chance = Bounds::kTLSHandshakeTime + Bounds::kChanceToOffer;
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        Bounds::kConnectionWindowSeconds /
        static_cast<double>(Bounds::kConnectionsPerAddressPerMinute)));
    std::map<std::uint64_t, Clock::time_point> chanceEnds;
    std::deque<Clock::time_point> asked;
    std::uint64_t id = 0;
    std::size_t cutShort = 0, mostWithin = 0;
    for (int round = 0; round < 10; ++round) {
      for (int host = 1; host <= 254; ++host) {
        const auto now = start + round * every + every * host / 254;
        const std::string address = "192.0.2." + std::to_string(host);
        ASSERT_EQ(budget.admit(address), Admission::admitted);
        budget.open(++id, address, address, now + chance);
        chanceEnds[id] = now + chance;
        for (const auto closed : budget.trim(now, std::nullopt)) {
          if (chanceEnds.at(closed) > now) ++cutShort;
        }
        // Those whose chance goes on, open or not: all equal, so they end in order.
        asked.push_back(now + chance);
        while (asked.front() <= now) asked.pop_front();
        mostWithin = std::max(mostWithin, asked.size());
      }
    }
    EXPECT_GT(mostWithin, 300u);
    EXPECT_EQ(cutShort == 0, whole) << cutShort << " chances cut short";
  }
}

TEST(StrangerBudget, TheRoomWithinTheirChanceFollowsTheDescriptors) {
  const struct {
    std::uint64_t descriptors;
    std::size_t room;
  } cases[] = {
      {0, Bounds::kWithinTheirChance},
      {Bounds::kDescriptorsKept + 64, 64},
      {1024, 512},
      {2048, 1536},
      {Bounds::kDescriptorsKept + Bounds::kMostWithinTheirChance, Bounds::kMostWithinTheirChance},
      {1 << 20, Bounds::kMostWithinTheirChance},
      {std::numeric_limits<std::uint64_t>::max(), Bounds::kMostWithinTheirChance},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptors);
    EXPECT_EQ(Bounds::withinTheirChanceFor(c.descriptors), c.room);
  }
}

// A connection whose frame the intake drops, before anything of it was delivered, has had its
// chance and is closed; what others hold, or a loss after it delivered, taken up or trusted, is
// no reason.
TEST(StrangerBudget, AConnectionWhoseFirstFrameIsDroppedHasHadItsChance) {
  const struct {
    const char* name;
    std::vector<FrameVerdict> before;
    std::function<void(Scene&, std::uint64_t)> then;
    FrameVerdict verdict;
    bool closed;
  } cases[] = {
      {"dropped first", {}, nullptr, FrameVerdict::dropped, true},
      {"dropped after a drop for others",
       {FrameVerdict::droppedForOthers},
       nullptr,
       FrameVerdict::dropped,
       true},
      {"dropped for others", {}, nullptr, FrameVerdict::droppedForOthers, false},
      {"dropped after a delivered one",
       {FrameVerdict::delivered},
       nullptr,
       FrameVerdict::dropped,
       false},
      {"dropped once taken up",
       {FrameVerdict::delivered},
       [](Scene& s, std::uint64_t id) { s.budget.takenUp(id); },
       FrameVerdict::dropped,
       false},
      {"dropped from a known client's address",
       {},
       [](Scene& s, std::uint64_t) { s.budget.trustedKeyShown(s.offered("192.0.2.1")); },
       FrameVerdict::dropped,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const std::uint64_t id = scene.within("192.0.2.1");
    for (const auto verdict : c.before) EXPECT_FALSE(scene.budget.frameRead(id, verdict));
    if (c.then) c.then(scene, id);
    EXPECT_EQ(scene.budget.frameRead(id, c.verdict), c.closed);
  }
}

// The budget's decisions driven at random, as many strangers would: connections from sixty IPv4
// addresses and six /64s (new addresses and old ones), one at a time and in floods, frames
// delivered and dropped, offers taken up, trusted keys shown, connections closing and reaching
// their deadline, time passing, in any order. After every step the bounds hold, and a newcomer
// holding nothing (a fresh IPv4 address, a fresh /64, a fresh address of the busiest /64) is
// admitted by the rate limiter and the budget and is not closed on arrival, nor once its offer is
// read; one from a fresh IPv4 address or /64, whose source is not the one holding the most, is
// not closed for the next connection of the busiest /64 either.
class RandomStrangers {
 public:
  explicit RandomStrangers(std::uint64_t seed)
      : random_(seed),
        limiter_(Bounds::kConnectionsPerAddressPerMinute, Bounds::kConnectionWindowSeconds,
                 [this] { return wallClock(); }),
        budget_(Bounds::kWithinTheirChance, [this](std::size_t count) {
          return static_cast<std::size_t>(pick(0, static_cast<int>(count) - 1));
        }) {}

  void step() {
    // Mostly busy, at times quiet for longer than a connection's chance.
    now_ += std::chrono::milliseconds(pick(0, 99) < 15 ? pick(3000, 7000) : pick(0, 400));
    closeAtDeadline();
    const int what = pick(0, 99);
    if (what < 5) {
      // A flood at one moment: enough to fill any bound.
      for (int n = pick(10, 90); n > 0; --n) connect();
    } else if (what < 40) {
      connect();
    } else if (what < 70) {
      frame();
    } else if (what < 80) {
      takeUp();
    } else if (what < 83) {
      showTrustedKey();
    } else {
      closeOne();
    }
  }

  // The bounds, counted here from the holdings alone.
  void checkBounds(bool decided) const {
    std::map<std::string, std::size_t> byAddress;
    std::size_t within = 0, past = 0, beside = 0;
    for (const auto& [id, h] : budget_.holdings()) {
      if (h.keyTrusted || knownAddresses_.contains(h.address)) continue;
      ++byAddress[h.address];
      // The current connection stands outside the waiting bounds: one more.
      if (id == current_) continue;
      if (h.takenUp) {
        ++beside;
        continue;
      }
      (!h.frameRead && now_ < h.chanceEnds ? within : past)++;
    }
    for (const auto& [address, count] : byAddress)
      ASSERT_LE(count, Bounds::kOpenPerAddress) << address;
    ASSERT_LE(within, Bounds::kWithinTheirChance);
    ASSERT_LE(within + past, Bounds::kWithinTheirChance + Bounds::kNotTakenUp);
    ASSERT_LE(beside, Bounds::kBeside);
    // Time moves connections past their chance; the next decision makes the room.
    if (decided) {
      ASSERT_LE(past, Bounds::kNotTakenUp);
    }
  }

  void checkNewcomers() {
    ++fresh_;
    const std::string busiest = busiestNetwork();
    const struct {
      std::string address, network;
    } newcomers[] = {
        {"203.0." + std::to_string(fresh_ / 250) + "." + std::to_string(fresh_ % 250), ""},
        {"2001:db8:ffff:" + hex(fresh_) + "::1", "2001:db8:ffff:" + hex(fresh_) + "::/64"},
        {busiest.substr(0, busiest.size() - 4) + "ffff:" + hex(fresh_) + ":1:1", busiest},
    };
    // They come one after another, each holding nothing when it comes.
    Connections probe = budget_;
    std::uint64_t id = nextID_ + 1000000;
    for (const auto& n : newcomers) {
      SCOPED_TRACE(n.address);
      const std::string key = ConnectionSecurity::ConnectionRateLimiter::addressKey(n.address);
      ASSERT_TRUE(limiter_.shouldAllow(key));
      ASSERT_EQ(probe.admit(key), Admission::admitted);
      id += 2;
      probe.open(id, key, n.network.empty() ? key : n.network, now_ + Bounds::kChanceToOffer);
      ASSERT_TRUE(notClosed(probe.trim(now_, current_), id)) << "closed on arrival";
      if (n.network != busiest) {
        probe.open(id + 1, busiest + "-next", busiest, now_ + Bounds::kChanceToOffer);
        ASSERT_TRUE(notClosed(probe.trim(now_, current_), id)) << "closed for the busiest /64";
      }
      ASSERT_FALSE(probe.frameRead(id, FrameVerdict::delivered));
      ASSERT_TRUE(notClosed(probe.trim(now_, current_), id)) << "closed once its offer was read";
    }
  }

  bool lastStepDecided() const { return decided_; }

 private:
  struct Opened {
    Clock::time_point at;
    bool delivered = false;
  };

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  static std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }
  static bool notClosed(const std::vector<std::uint64_t>& closed, std::uint64_t id) {
    return std::find(closed.begin(), closed.end(), id) == closed.end();
  }
  ConnectionSecurity::ConnectionRateLimiter::TimePoint wallClock() const {
    return ConnectionSecurity::ConnectionRateLimiter::TimePoint{} + 1000h +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ -
                                                                           Clock::time_point{});
  }
  std::string busiestNetwork() const {
    std::map<std::string, std::size_t> count;
    for (const auto& [id, h] : budget_.holdings()) {
      if (h.network != h.address) ++count[h.network];
    }
    std::string busiest = "2001:db8:0:1::/64";
    std::size_t most = 0;
    for (const auto& [network, n] : count) {
      if (n > most) std::tie(busiest, most) = std::tie(network, n);
    }
    return busiest;
  }
  // A random open connection that `fits`, if any.
  std::optional<std::uint64_t> anyOpen(const std::function<bool(std::uint64_t)>& fits) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, h] : budget_.holdings()) {
      if (fits(id)) ids.push_back(id);
    }
    if (ids.empty()) return std::nullopt;
    return ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
  }
  void forget(std::uint64_t id) {
    budget_.forget(id);
    opened_.erase(id);
    if (current_ == id) current_.reset();
  }
  void trim() {
    for (const auto id : budget_.trim(now_, current_)) {
      ASSERT_NE(std::optional<std::uint64_t>(id), current_) << "the current connection closed";
      forget(id);
    }
    decided_ = true;
  }

  void connect() {
    std::string address, network;
    if (pick(0, 1) == 0) {
      address = "192.0.2." + std::to_string(pick(1, 60));
    } else {
      const int prefix = pick(1, 6);
      const int host = pick(0, 3) == 0 ? pick(1, 6) : pick(7, 1 << 20);
      address = "2001:db8:0:" + std::to_string(prefix) + "::" + hex(static_cast<unsigned>(host));
      network = "2001:db8:0:" + std::to_string(prefix) + "::/64";
    }
    const std::string key = ConnectionSecurity::ConnectionRateLimiter::addressKey(address);
    if (!limiter_.shouldAllow(key) || budget_.admit(key) != Admission::admitted) return;
    const std::uint64_t id = nextID_++;
    const auto chance = pick(0, 3) == 0 ? Bounds::kTLSHandshakeTime + Bounds::kChanceToOffer
                                        : Bounds::kChanceToOffer;
    budget_.open(id, key, network.empty() ? key : network, now_ + chance);
    opened_[id] = {now_};
    trim();
    ASSERT_TRUE(budget_.holdings().contains(id)) << "a newcomer closed on arrival";
  }
  void frame() {
    const auto id = anyOpen([](std::uint64_t) { return true; });
    if (!id) return;
    const int kind = pick(0, 9);
    const auto verdict = kind < 6   ? FrameVerdict::delivered
                         : kind < 9 ? FrameVerdict::dropped
                                    : FrameVerdict::droppedForOthers;
    if (verdict == FrameVerdict::delivered) {
      opened_[*id].delivered = true;
      // Its verified offer takes the place when nobody holds it.
      if (!current_) current_ = id;
    }
    if (budget_.frameRead(*id, verdict)) forget(*id);
    trim();
  }
  void takeUp() {
    const auto id = anyOpen([&](std::uint64_t i) { return opened_[i].delivered; });
    if (!id) return;
    budget_.takenUp(*id);
    if (pick(0, 1) == 0) current_ = id;
    trim();
  }
  void showTrustedKey() {
    const auto id = anyOpen([](std::uint64_t) { return true; });
    if (!id) return;
    const auto& holding = budget_.holdings().at(*id);
    knownAddresses_.insert(holding.address);
    budget_.trustedKeyShown(*id);
  }
  void closeOne() {
    if (const auto id = anyOpen([](std::uint64_t) { return true; })) forget(*id);
  }
  void closeAtDeadline() {
    decided_ = false;
    std::vector<std::uint64_t> due;
    for (const auto& [id, h] : budget_.holdings()) {
      if (!h.takenUp && !h.keyTrusted && now_ - opened_[id].at >= Bounds::kTimeToBeTakenUp)
        due.push_back(id);
    }
    for (const auto id : due) forget(id);
  }

  std::mt19937_64 random_;
  Clock::time_point now_ = Clock::time_point{} + 1h;
  ConnectionSecurity::ConnectionRateLimiter limiter_;
  Connections budget_;
  std::map<std::uint64_t, Opened> opened_;
  std::set<std::string> knownAddresses_;
  std::optional<std::uint64_t> current_;
  std::uint64_t nextID_ = 1;
  unsigned fresh_ = 0;
  bool decided_ = false;
};

TEST(StrangerBudgetProperty, ANewcomerHoldingNothingIsReadWhateverOthersHoldAndNoBoundIsExceeded) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomStrangers strangers(seed);
    for (int step = 0; step < 500; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      ASSERT_NO_FATAL_FAILURE(strangers.step());
      ASSERT_NO_FATAL_FAILURE(strangers.checkBounds(strangers.lastStepDecided()));
      ASSERT_NO_FATAL_FAILURE(strangers.checkNewcomers());
    }
  }
}

}  // namespace
}  // namespace norvane
