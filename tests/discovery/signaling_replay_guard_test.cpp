#include "discovery/signaling_replay_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace norvane {

void PrintTo(SignalingReplayGuard::Verdict verdict, std::ostream* out) {
  static const char* const names[] = {"accepted", "replayed", "clockSkew"};
  *out << names[static_cast<int>(verdict)];
}

namespace {

using Verdict = SignalingReplayGuard::Verdict;
using Filter = SignalingReplayGuard::Filter;
using namespace std::chrono_literals;

// Both clocks stand still until a step moves them, together; `setWall` moves our wall clock
// alone, as a user or a time service would.
struct VirtualClocks {
  Date start{800'000'000};
  Date wall = start;
  std::chrono::steady_clock::time_point monotonic{};
  void advance(std::chrono::nanoseconds by) {
    monotonic += by;
    wall = wall.addingSeconds(std::chrono::duration<double>(by).count());
  }
  void setWall(double secondsBy) { wall = wall.addingSeconds(secondsBy); }
  // At the size the host runs with, unless a case asks for another.
  SignalingReplayGuard guard(Filter filter = {}) {
    return SignalingReplayGuard(filter, {[this] { return wall; }, [this] { return monotonic; }});
  }
  double elapsed() const {
    return std::chrono::duration<double>(monotonic.time_since_epoch()).count();
  }
};

const std::string kTrusted = "trusted-key", kStranger = "stranger-key";

// One message, `sentAt` seconds after the start of the case by the sender's clock.
struct Step {
  std::chrono::nanoseconds advance;  // both clocks, before the message
  int id;                            // index into a few fixed ids
  double sentAt;
  Verdict expected;
  double setWallBy = 0;  // our wall clock alone, before the message
};

void runSteps(const std::vector<Step>& steps) {
  const Uuid ids[] = {Uuid::random(), Uuid::random(), Uuid::random()};
  VirtualClocks clocks;
  auto guard = clocks.guard();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    clocks.advance(step.advance);
    clocks.setWall(step.setWallBy);
    EXPECT_EQ(guard.admit(kTrusted, ids[step.id], clocks.start.addingSeconds(step.sentAt)),
              step.expected);
  }
}

// An id is remembered while its sent time can pass, and for as long as the generation that took
// it is kept: it takes new ids for a minute, and is dropped once none of them can pass.
TEST(SignalingReplayGuard, RefusesRepeatsWhileTheirSentTimeCouldPassAndSkewedSenderClocks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a first message", {{0s, 0, 0, Verdict::accepted}}},
      {"the same id again", {{0s, 0, 0, Verdict::accepted}, {29s, 0, 0, Verdict::replayed}}},
      {"the same id at exactly the allowance's end",
       {{0s, 0, 0, Verdict::accepted}, {30s, 0, 0, Verdict::replayed}}},
      {"the same id within its generation's minute, in a message sent since",
       {{0s, 0, 0, Verdict::accepted}, {59s, 0, 59, Verdict::replayed}}},
      // Aged out, and sent again within 30 s of now: accepted again.
      {"the same id once its generation is a minute old, in a message sent since",
       {{0s, 0, 0, Verdict::accepted}, {60s, 0, 60, Verdict::accepted}}},
      {"the same id long after, in a message sent since",
       {{0s, 0, 0, Verdict::accepted}, {3600s, 0, 3600, Verdict::accepted}}},
      {"other ids", {{0s, 0, 0, Verdict::accepted}, {0s, 1, 0, Verdict::accepted}}},
      {"sender 30 s ahead or behind",
       {{0s, 0, 30, Verdict::accepted}, {0s, 1, -30, Verdict::accepted}}},
      {"sender further ahead", {{0s, 0, 30.001, Verdict::clockSkew}}},
      {"sender further behind", {{0s, 0, -31, Verdict::clockSkew}}},
      {"a time that is not a number", {{0s, 0, nan, Verdict::clockSkew}}},
      {"a refused message is not remembered",
       {{0s, 0, 45, Verdict::clockSkew}, {0s, 0, 0, Verdict::accepted}}},
      {"a repeat is a replay whatever its time",
       {{0s, 0, 0, Verdict::accepted}, {1s, 0, 60, Verdict::replayed}}},
      // A sender clock ahead keeps its sent time passing for longer than the allowance, and its
      // generation with it.
      {"a sender 30 s ahead, repeated 60 s later",
       {{0s, 0, 30, Verdict::accepted}, {60s, 0, 30, Verdict::replayed}}},
      {"a sender 30 s ahead, repeated when its sent time has just left the allowance",
       {{0s, 0, 30, Verdict::accepted}, {60s + 1ms, 0, 30, Verdict::clockSkew}}},
      // The generation that took both goes when the later one's time is up.
      {"an id beside a later one sent ahead",
       {{0s, 0, 0, Verdict::accepted},
        {50s, 1, 80, Verdict::accepted},
        {30s, 0, 80, Verdict::replayed},
        {30s + 1ms, 0, 110, Verdict::accepted}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runSteps(c.steps);
  }
}

// Ids age on the monotonic clock, and our wall clock set back keeps them while their sent time
// could pass again: no setting of the clock lets a repeat through. While it keeps the older
// generation, the current one goes on taking ids, and keeps them past its minute.
TEST(SignalingReplayGuard, SettingOurWallClockNeverLetsARepeatThrough) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"set forward, and back before the id's time is up",
       {{0s, 0, 0, Verdict::accepted},
        {1s, 1, 1, Verdict::clockSkew, 3600},  // looked at while the clock is an hour ahead
        {1s, 0, 0, Verdict::replayed, -3600}}},
      {"set back by a minute, past the id's time on the monotonic clock",
       {{0s, 0, 0, Verdict::accepted},
        {10s, 1, 10, Verdict::accepted},
        {40s, 0, 0, Verdict::replayed, -60},  // our wall clock reads 10 s before the start
        {30s, 0, 0, Verdict::replayed},
        {10s + 1ms, 1, 10, Verdict::replayed},
        {10s, 0, 40, Verdict::accepted}}},
      {"set back by an hour: remembered until its sent time is behind for good",
       {{0s, 0, 0, Verdict::accepted},
        {40s, 0, 0, Verdict::replayed, -3600},
        {3600s - 40s, 0, 0, Verdict::replayed},
        {30s + 1ms, 0, 0, Verdict::clockSkew}}},
      // An id taken by the current generation past its minute, while our wall clock set back
      // keeps the older one, is kept across their turn for its whole time, our wall clock set
      // forward again or not.
      {"set back by an hour, then forward again",
       {{0s, 0, 0, Verdict::accepted},
        {1s, 0, 0, Verdict::replayed, -3600},
        {180s, 1, -3419, Verdict::accepted},      // the first generation turns older and is kept
        {70s, 2, -3349, Verdict::accepted},       // the current one, 70 s old, takes it
        {1s, 2, -3349, Verdict::replayed, 3600},  // the first goes, the current one turns
        {30s, 2, -3349, Verdict::clockSkew}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runSteps(c.steps);
  }
}

// The attack the record must withstand: a stranger who saw a new device's offer on the LAN sends
// thousands of signed messages, each from a key of its own or many from a few keys, waits until
// the device has given up, and replays the offer from another connection within its window.
TEST(SignalingReplayGuard, ACapturedOfferStaysRefusedWhateverStrangersSendBeforeItsReplay) {
  const struct {
    const char* name;
    int oneIDKeys;
    int manyIDKeys, idsPerKey;
    double deviceAhead;  // the device's clock against ours
    std::chrono::milliseconds replayAfter;
  } cases[] = {
      {"4,200 one-id keys, replayed when the device gives up", 4200, 0, 0, 0, 15s},
      {"4,200 one-id keys, replayed near the window's end", 4200, 0, 0, 0, 29s},
      {"10,000 one-id keys", 10000, 0, 0, 0, 15s},
      {"140 keys of 32 ids", 0, 140, 32, 0, 15s},
      {"both, from a device 30 s ahead, replayed near the window's end", 4200, 140, 32, 30, 59s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClocks clocks;
    auto guard = clocks.guard();
    const Uuid offer = Uuid::random(), candidate = Uuid::random();
    const Date offerSent = clocks.wall.addingSeconds(c.deviceAhead);
    ASSERT_EQ(guard.admit("new-device", offer, offerSent), Verdict::accepted);
    ASSERT_EQ(guard.admit("new-device", candidate, offerSent), Verdict::accepted);
    const int messages = c.oneIDKeys + c.manyIDKeys * c.idsPerKey;
    int accepted = 0;
    for (int i = 0; i < messages; ++i) {
      clocks.advance(std::chrono::nanoseconds(4s) / messages);
      const std::string key = i < c.oneIDKeys
                                  ? "one-" + std::to_string(i)
                                  : "many-" + std::to_string((i - c.oneIDKeys) / c.idsPerKey);
      accepted += guard.admit(key, Uuid::random(), clocks.wall) == Verdict::accepted;
    }
    EXPECT_EQ(accepted, messages);
    clocks.advance(c.replayAfter - 4s);
    EXPECT_EQ(guard.admit("new-device", offer, offerSent), Verdict::replayed);
    EXPECT_EQ(guard.admit("new-device", candidate, offerSent), Verdict::replayed);
    // The device itself asks again with a new offer, and is heard.
    EXPECT_EQ(guard.admit("new-device", Uuid::random(), clocks.wall), Verdict::accepted);
  }
}

// A flood of a stranger's own key, or of a fresh key per message, leaves every earlier id
// refused, the flooder's own included, and everyone's new messages accepted: nobody is refused
// for how many ids it or others hold.
TEST(SignalingReplayGuard, AFloodLeavesEveryIdRefusedAndEveryNewMessageAccepted) {
  const struct {
    const char* name;
    std::size_t messages;
    bool keyPerMessage;
  } cases[] = {
      {"a stranger's key, 5,000 fresh ids", 5000, false},
      {"a new stranger key for each of 5,000 ids", 5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClocks clocks;
    auto guard = clocks.guard();
    const Uuid captured = Uuid::random();
    ASSERT_EQ(guard.admit(kTrusted, captured, clocks.wall), Verdict::accepted);
    std::vector<std::pair<std::string, Uuid>> flood;
    for (std::size_t i = 0; i < c.messages; ++i) {
      clocks.advance(1ms);
      flood.emplace_back(c.keyPerMessage ? "stranger-" + std::to_string(i) : kStranger,
                         Uuid::random());
      ASSERT_EQ(guard.admit(flood.back().first, flood.back().second, clocks.wall),
                Verdict::accepted);
    }
    clocks.advance(1ms);
    EXPECT_EQ(guard.admit(kTrusted, captured, clocks.start), Verdict::replayed);
    int refused = 0;
    for (const auto& [sender, id] : flood)
      refused += guard.admit(sender, id, clocks.wall) == Verdict::replayed;
    EXPECT_EQ(refused, static_cast<int>(flood.size()));
    EXPECT_EQ(guard.admit(kTrusted, Uuid::random(), clocks.wall), Verdict::accepted);
    EXPECT_EQ(guard.admit(flood.back().first, Uuid::random(), clocks.wall), Verdict::accepted);
    EXPECT_EQ(guard.admit("newcomer", Uuid::random(), clocks.wall), Verdict::accepted);
  }
}

// The fill that shut new devices out: 140 fresh stranger keys with 32 signed candidates each,
// sent 25 s ahead of our clock within 12 s. A new device's offer and its candidates are accepted
// at once, and stay remembered.
TEST(SignalingReplayGuard, ANewSenderIsAdmittedAfterABurstyFill) {
  VirtualClocks clocks;
  auto guard = clocks.guard();
  const int keys = 140, perKey = 32;
  int accepted = 0;
  for (int key = 0; key < keys; ++key) {
    for (int i = 0; i < perKey; ++i) {
      clocks.advance(12s / (keys * perKey));
      accepted += guard.admit("stranger-" + std::to_string(key), Uuid::random(),
                              clocks.wall.addingSeconds(25)) == Verdict::accepted;
    }
  }
  EXPECT_EQ(accepted, keys * perKey);

  std::vector<Uuid> device(6);
  for (auto& id : device) {
    id = Uuid::random();
    clocks.advance(10ms);
    EXPECT_EQ(guard.admit("new-device", id, clocks.wall), Verdict::accepted);
  }
  clocks.advance(20s);
  for (const auto& id : device)
    EXPECT_EQ(guard.admit("new-device", id, clocks.wall), Verdict::replayed);
}

// A stranger that spreads its ids so they expire one by one and renews each the moment it goes
// keeps as many ids alive as it can at every moment; a new device, asking at any of those
// moments (every 5 s for 130 s), is admitted at its first message, and its offer stays refused.
TEST(SignalingReplayGuard, ANewSenderIsAdmittedWhileAPacedFillRenewsEveryExpiredID) {
  VirtualClocks clocks;
  auto guard = clocks.guard();
  // One id every 12.5 ms, each kept 55 s (sent 25 s ahead): 4,400 alive at once from 140 keys.
  const auto tick = 12500us;
  const int keys = 140;
  int tries = 0, admitted = 0, refusedAgain = 0;
  for (int n = 0; clocks.monotonic.time_since_epoch() < 190s; ++n) {
    clocks.advance(tick);
    guard.admit("stranger-" + std::to_string(n % keys), Uuid::random(),
                clocks.wall.addingSeconds(25));
    // Right after a renewal, from 60 s on, when the fill has long been complete.
    if (n >= 4800 && n % 400 == 0) {
      ++tries;
      const std::string device = "new-device-" + std::to_string(tries);
      const Uuid offer = Uuid::random();
      admitted += guard.admit(device, offer, clocks.wall) == Verdict::accepted;
      refusedAgain += guard.admit(device, offer, clocks.wall) == Verdict::replayed;
    }
  }
  EXPECT_EQ(tries, 26);
  EXPECT_EQ(admitted, tries);
  EXPECT_EQ(refusedAgain, tries);
}

// Where an id lands is the key's choice: with the same history, guards of other keys take other
// new ids for remembered ones, and a guard left to draw its own key matches no other.
TEST(SignalingReplayGuard, WhichIdsCollideDependsOnTheKey) {
  VirtualClocks clocks;
  const Filter tiny{.bits = 512, .hashes = 1, .key = crypto::SipHashKey{}};
  const auto collisions = [&](Filter filter) {
    auto guard = clocks.guard(filter);
    EXPECT_EQ(guard.admit(kStranger, Uuid(Uuid::Storage{}), clocks.wall), Verdict::accepted);
    std::vector<bool> refused;
    for (int i = 1; i < 10000; ++i) {
      Uuid::Storage bytes{};
      bytes[0] = static_cast<std::uint8_t>(i);
      bytes[1] = static_cast<std::uint8_t>(i >> 8);
      refused.push_back(guard.remembers(kStranger, Uuid(bytes)));
    }
    return refused;
  };
  const auto fixed = collisions(tiny);
  EXPECT_EQ(collisions(tiny), fixed);
  Filter otherKey = tiny;
  (*otherKey.key)[0] = 1;
  Filter drawn = tiny;
  drawn.key.reset();
  EXPECT_NE(collisions(otherKey), fixed);
  EXPECT_NE(collisions(drawn), fixed);
  EXPECT_NE(collisions(drawn), collisions(drawn));
}

// An id the guard accepted, kept from outside.
struct Accepted {
  std::string sender;
  Uuid id;
  Date sentAt;
  std::chrono::steady_clock::time_point keptUntil;  // on the monotonic clock
};

// Strangers fill the guard in bursts of one-id keys and of many-id keys, and pace renewals, a
// device offers now and then, and repeats come of anything sent before, while both clocks run,
// sometimes fast, and ours is set back and forth. Checked at every step: no id is accepted twice
// while its sent time could pass, every message with a new id and a sent time within the
// allowance is accepted (at the host's size a false refusal at these loads has a chance far
// below 1e-9), and a sender holding nothing is admitted. A failure names its seed;
// NORVANE_REPLAY_GUARD_SEED runs one seed alone.
TEST(SignalingReplayGuard, NoIdIsAcceptedTwiceInItsWindowAndEveryNewIdIsAccepted) {
  std::vector<std::uint64_t> seeds;
  if (const char* pinned = std::getenv("NORVANE_REPLAY_GUARD_SEED")) {
    seeds.push_back(std::strtoull(pinned, nullptr, 10));
  } else {
    for (std::uint64_t s = 1; s <= 4; ++s) seeds.push_back(s);
    seeds.push_back(std::random_device{}());
  }
  for (const auto seed : seeds) {
    std::printf("replay guard property seed %llu\n", static_cast<unsigned long long>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const auto uniform = [&](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto chance = [&](double p) { return uniform(0, 1) < p; };
    VirtualClocks clocks;
    auto guard = clocks.guard();
    std::vector<Accepted> kept;
    // By id alone: a repeat comes from the sender of the id.
    std::map<Uuid, std::size_t> keptAt;
    int fresh = 0, names = 0, newcomersRefused = 0;

    // When the guard looked, on both clocks. An id may go once the guard has looked with its
    // time up on the monotonic clock and its sent time behind our wall clock.
    std::vector<std::pair<std::chrono::steady_clock::time_point, Date>> looks;
    const auto look = [&] { looks.emplace_back(clocks.monotonic, clocks.wall); };
    const auto mayGo = [&](const Accepted& a) {
      auto it = std::upper_bound(looks.begin(), looks.end(), a.keptUntil,
                                 [](auto time, const auto& l) { return time < l.first; });
      for (; it != looks.end(); ++it) {
        if (a.sentAt.addingSeconds(30).secondsSince(it->second) < 0) return true;
      }
      return false;
    };
    const auto admit = [&](const std::string& sender, const Uuid& id, Date sentAt) {
      const bool skewed = !(std::fabs(sentAt.secondsSince(clocks.wall)) <= 30);
      const auto earlier = keptAt.find(id);
      look();
      const Verdict verdict = guard.admit(sender, id, sentAt);
      if (earlier == keptAt.end()) {
        EXPECT_EQ(verdict, skewed ? Verdict::clockSkew : Verdict::accepted) << sender;
      } else if (!mayGo(kept[earlier->second])) {
        EXPECT_EQ(verdict, Verdict::replayed) << sender << " let through in its window";
      } else {
        EXPECT_TRUE(verdict == Verdict::replayed ||
                    verdict == (skewed ? Verdict::clockSkew : Verdict::accepted));
      }
      if (verdict != Verdict::accepted) return;
      const double ahead = std::max(sentAt.secondsSince(clocks.wall), 0.0);
      const Accepted a{sender, id, sentAt,
                       clocks.monotonic + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(30 + ahead))};
      if (earlier != keptAt.end()) {
        kept[earlier->second] = a;
      } else {
        keptAt[id] = kept.size();
        kept.push_back(a);
      }
    };
    const auto sentNow = [&] { return clocks.wall.addingSeconds(uniform(-30, 30)); };

    for (int step = 0; step < 600 && !HasFailure(); ++step) {
      const double what = uniform(0, 1);
      if (what < 0.2) {
        clocks.advance(std::chrono::milliseconds(
            static_cast<long>(chance(0.15) ? uniform(20'000, 200'000) : uniform(0, 5'000))));
      } else if (what < 0.26) {
        clocks.setWall(chance(0.2) ? uniform(-3600, 3600) : uniform(-90, 90));
      } else if (what < 0.34) {
        // A burst of one-id keys, or of a few keys with many ids, some sent far ahead.
        const bool oneID = chance(0.5);
        const int count = static_cast<int>(uniform(100, 2000));
        const int firstName = names;
        names += oneID ? count : 8;
        for (int i = 0; i < count; ++i) {
          clocks.advance(std::chrono::microseconds(static_cast<long>(uniform(0, 2000))));
          const int name = firstName + (oneID ? i : i % 8);
          admit("filler-" + std::to_string(name), Uuid::random(),
                chance(0.5) ? clocks.wall.addingSeconds(30) : sentNow());
        }
      } else if (what < 0.5) {
        // Paced renewals from a few keys.
        for (int i = 0; i < 50; ++i) {
          clocks.advance(12500us);
          admit("pacer-" + std::to_string(i % 5), Uuid::random(), clocks.wall.addingSeconds(25));
        }
      } else if (what < 0.7 && !kept.empty()) {
        // A repeat of anything accepted before, with its own sent time or a new one.
        const Accepted a = kept[random() % kept.size()];
        admit(a.sender, a.id, chance(0.7) ? a.sentAt : sentNow());
      } else if (what < 0.75) {
        look();
        guard.forgetExpired();
      } else {
        admit("device-" + std::to_string(names++), Uuid::random(),
              chance(0.03) ? Date(std::numeric_limits<double>::quiet_NaN()) : sentNow());
      }
      // A sender holding nothing.
      ++fresh;
      look();
      newcomersRefused += guard.admit("newcomer-" + std::to_string(fresh), Uuid::random(),
                                      clocks.wall) != Verdict::accepted;
    }
    EXPECT_EQ(newcomersRefused, 0);
  }
}

}  // namespace
}  // namespace norvane
