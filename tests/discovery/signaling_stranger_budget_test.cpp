#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  Connections budget;
  Clock::time_point now = Clock::time_point{} + 1h;
  std::uint64_t nextID = 1;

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
// chance: the source holding the most goes first (its address, then its /64), the oldest among
// equals; never the newcomer, the current connection or one with a trusted key.
TEST(StrangerBudget, AFullBoundTakesItsRoomFromWhoHoldsTheMostOldestFirst) {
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
      {"trusted connections are outside the bound",
       [](Scene& s) {
         s.many(
             16, [&](const auto& a) { return s.past(a); }, "192.0.2.");
         s.budget.trustedKeyShown(s.offered("198.51.100.1"));
         s.past("198.51.100.1");  // a known client's address
       },
       std::nullopt,
       {}},
      {"sixty-five within their chance: the newest is spared, the most holding goes",
       [](Scene& s) {
         s.many(
             63, [&](const auto& a) { return s.within(a); }, "192.0.2.");
         s.within("192.0.2.3");  // 64: the address holding two
         s.within("192.0.2.3");  // 65, the newcomer, from that same address
       },
       std::nullopt,
       {3}},
      {"a /64's ninth waiting connection: its oldest past its chance, before older within it",
       [](Scene& s) {
         for (int i = 1; i <= 4; ++i) s.within(inNet(i), kNet);
         for (int i = 5; i <= 8; ++i) s.past(inNet(i), kNet);
         s.within(inNet(9), kNet);
       },
       std::nullopt,
       {5}},
      {"a /64 all within their chance: the oldest, never the newcomer or the current one",
       [](Scene& s) {
         s.offered(inNet(1), kNet);
         for (int i = 2; i <= 10; ++i) s.within(inNet(i), kNet);
       },
       1,
       {2}},
      {"within a /64, its address holding the most",
       [](Scene& s) {
         for (int i = 1; i <= 6; ++i) s.past(inNet(i), kNet);
         s.past(inNet(6), kNet);  // 7
         s.past(inNet(6), kNet);  // 8
         s.within(inNet(9), kNet);
       },
       std::nullopt,
       {6}},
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
// admitted by the rate limiter and the budget and is not closed before its offer is read, nor for
// it.
class RandomStrangers {
 public:
  explicit RandomStrangers(std::uint64_t seed)
      : random_(seed),
        limiter_(Bounds::kConnectionsPerAddressPerMinute, Bounds::kConnectionWindowSeconds,
                 [this] { return wallClock(); }) {}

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
    std::map<std::string, std::size_t> byAddress, waitingByNetwork;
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
      if (h.network != h.address) ++waitingByNetwork[h.network];
      (!h.frameRead && now_ < h.chanceEnds ? within : past)++;
    }
    for (const auto& [address, count] : byAddress)
      ASSERT_LE(count, Bounds::kOpenPerAddress) << address;
    for (const auto& [network, count] : waitingByNetwork)
      ASSERT_LE(count, Bounds::kWaitingPerNetwork) << network;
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
    for (const auto& n : newcomers) {
      SCOPED_TRACE(n.address);
      const std::string key = ConnectionSecurity::ConnectionRateLimiter::addressKey(n.address);
      ASSERT_TRUE(limiter_.shouldAllow(key));
      Connections probe = budget_;
      ASSERT_EQ(probe.admit(key), Admission::admitted);
      const std::uint64_t id = nextID_ + 1000000;
      probe.open(id, key, n.network.empty() ? key : n.network, now_ + Bounds::kChanceToOffer);
      ASSERT_TRUE(notClosed(probe.trim(now_, current_), id)) << "closed on arrival";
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
