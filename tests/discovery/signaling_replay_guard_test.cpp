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
  static const char* const names[] = {"accepted", "replayed", "clockSkew", "senderFull"};
  *out << names[static_cast<int>(verdict)];
}

namespace {

using Verdict = SignalingReplayGuard::Verdict;
using Limits = SignalingReplayGuard::Limits;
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
  SignalingReplayGuard guard(Limits limits = {}) {
    return SignalingReplayGuard(limits, {[this] { return wall; }, [this] { return monotonic; }});
  }
};

const std::string kTrusted = "trusted-key", kOtherTrusted = "other-trusted-key",
                  kStranger = "stranger-key";

// One message, `sentAt` seconds after the start of the case by the sender's clock.
struct Step {
  std::chrono::nanoseconds advance;  // both clocks, before the message
  int id;                            // index into a few fixed ids
  double sentAt;
  Verdict expected;
  double setWallBy = 0;  // our wall clock alone, before the message
};

void runSteps(const std::vector<Step>& steps) {
  const Uuid ids[] = {Uuid::random(), Uuid::random()};
  VirtualClocks clocks;
  auto guard = clocks.guard();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    clocks.advance(step.advance);
    clocks.setWall(step.setWallBy);
    EXPECT_EQ(guard.admit(kTrusted, true, ids[step.id], clocks.start.addingSeconds(step.sentAt)),
              step.expected);
  }
}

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
      {"the same id past it, in a message sent since",
       {{0s, 0, 0, Verdict::accepted}, {30s + 1ms, 0, 30.001, Verdict::accepted}}},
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
      // A sender clock ahead keeps its sent time passing for longer than the allowance.
      {"a sender 20 s ahead, repeated 31 s later",
       {{0s, 0, 20, Verdict::accepted}, {31s, 0, 20, Verdict::replayed}}},
      {"a sender 20 s ahead, repeated 50 s later",
       {{0s, 0, 20, Verdict::accepted}, {50s, 0, 20, Verdict::replayed}}},
      {"a sender 20 s ahead, repeated 55 s later",
       {{0s, 0, 20, Verdict::accepted}, {55s, 0, 20, Verdict::clockSkew}}},
      {"a sender 30 s ahead, repeated 60 s later",
       {{0s, 0, 30, Verdict::accepted}, {60s, 0, 30, Verdict::replayed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runSteps(c.steps);
  }
}

// Ids age on the monotonic clock, and our wall clock set back keeps them while their sent time
// could pass again: no setting of the clock lets a repeat through.
TEST(SignalingReplayGuard, SettingOurWallClockNeverLetsARepeatThrough) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"set forward, and back before the id's time is up",
       {{0s, 0, 0, Verdict::accepted},
        {1s, 1, 1, Verdict::clockSkew, 3600},  // a sweep while the clock is an hour ahead
        {1s, 0, 0, Verdict::replayed, -3600}}},
      {"set back by a minute, past the id's time on the monotonic clock",
       {{0s, 0, 0, Verdict::accepted},
        {10s, 1, 10, Verdict::accepted},
        {40s, 0, 0, Verdict::replayed, -60},  // our wall clock reads 10 s before the start
        {30s, 0, 0, Verdict::replayed},
        {10s + 1ms, 0, 0, Verdict::clockSkew}}},
      {"set back by an hour: remembered until its sent time is behind for good",
       {{0s, 0, 0, Verdict::accepted},
        {40s, 0, 0, Verdict::replayed, -3600},
        {3600s - 40s, 0, 0, Verdict::replayed},
        {30s + 1ms, 0, 0, Verdict::clockSkew}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runSteps(c.steps);
  }
}

// Ids no stranger's messages can push out: a flood of a stranger's own key, or of a fresh
// stranger key per message, leaves a trusted client's earlier id refused and its new messages
// accepted; only the flooding side loses its new messages, or its own ids.
TEST(SignalingReplayGuard, AStrangersFloodNeverPushesATrustedSendersIdsOut) {
  const Limits limits;
  const struct {
    const char* name;
    std::size_t messages;
    bool keyPerMessage;
    Verdict flooderNext, newStrangerNext;
  } cases[] = {
      {"a stranger's key, 600 fresh ids", 600, false, Verdict::senderFull, Verdict::accepted},
      {"a new stranger key for each of 5,000 ids", 5000, true, Verdict::accepted,
       Verdict::accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClocks clocks;
    auto guard = clocks.guard(limits);
    const Uuid captured = Uuid::random();
    ASSERT_EQ(guard.admit(kTrusted, true, captured, clocks.wall), Verdict::accepted);
    std::string flooder = kStranger;
    for (std::size_t i = 0; i < c.messages; ++i) {
      clocks.advance(1ms);
      if (c.keyPerMessage) flooder = "stranger-" + std::to_string(i);
      guard.admit(flooder, false, Uuid::random(), clocks.wall);
    }
    clocks.advance(1ms);
    EXPECT_EQ(guard.admit(kTrusted, true, captured, clocks.start), Verdict::replayed);
    EXPECT_EQ(guard.admit(kTrusted, true, Uuid::random(), clocks.wall), Verdict::accepted);
    EXPECT_EQ(guard.admit(kOtherTrusted, true, Uuid::random(), clocks.wall), Verdict::accepted);
    EXPECT_EQ(guard.admit(flooder, false, Uuid::random(), clocks.wall), c.flooderNext);
    EXPECT_EQ(guard.admit("newcomer", false, Uuid::random(), clocks.wall), c.newStrangerNext);
    EXPECT_LE(guard.rememberedIDs(), limits.untrusted + 3);
    EXPECT_LE(guard.senders(), limits.untrusted + 2);
  }
}

// A sender at its own bound loses its own new messages only, trusted or not; strangers' ids
// together have a bound of their own, which a trusted sender never meets.
TEST(SignalingReplayGuard, ASenderAtItsBoundLosesOnlyItsOwnNewMessages) {
  VirtualClocks clocks;
  auto guard = clocks.guard({.perSender = 3, .untrusted = 5});
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(guard.admit(kTrusted, true, Uuid::random(), clocks.wall), Verdict::accepted);
    ASSERT_EQ(guard.admit(kStranger, false, Uuid::random(), clocks.wall), Verdict::accepted);
  }
  const struct {
    const char* name;
    std::string sender;
    bool trusted;
    Verdict expected;
  } next[] = {
      {"the trusted sender at its bound", kTrusted, true, Verdict::senderFull},
      {"the stranger at its bound", kStranger, false, Verdict::senderFull},
      {"another trusted sender", kOtherTrusted, true, Verdict::accepted},
      {"a second stranger", "stranger-2", false, Verdict::accepted},
      {"a second stranger again, to the strangers' bound", "stranger-2", false, Verdict::accepted},
      {"a third stranger at the strangers' bound", "stranger-3", false, Verdict::accepted},
      {"a trusted sender past the strangers' bound", "trusted-3", true, Verdict::accepted},
  };
  for (const auto& n : next) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(guard.admit(n.sender, n.trusted, Uuid::random(), clocks.wall), n.expected);
  }
  // A stranger the host has come to trust since: its new ids no longer count with strangers'.
  EXPECT_EQ(guard.admit("stranger-2", true, Uuid::random(), clocks.wall), Verdict::accepted);
}

// What a flood leaves behind goes once its sent times can pass no more: memory returns to what
// the newest messages hold, and every sender is heard again.
TEST(SignalingReplayGuard, ExpiredIdsAndEmptyTablesAreForgotten) {
  VirtualClocks clocks;
  auto guard = clocks.guard();
  for (int i = 0; i < 5000; ++i) {
    // Half of them from clocks running 30 s ahead, which are kept the longest.
    const double ahead = i % 2 == 0 ? 30 : 0;
    guard.admit("stranger-" + std::to_string(i), false, Uuid::random(),
                clocks.wall.addingSeconds(ahead));
  }
  for (int i = 0; i < 100; ++i) guard.admit(kStranger, false, Uuid::random(), clocks.wall);
  EXPECT_EQ(guard.rememberedIDs(), Limits{}.untrusted);
  EXPECT_EQ(guard.admit("newcomer", false, Uuid::random(), clocks.wall), Verdict::accepted);

  clocks.advance(30s + 1ms);  // the ids sent at our time are forgotten, those sent ahead are not
  EXPECT_EQ(guard.admit("newcomer", false, Uuid::random(), clocks.wall), Verdict::accepted);
  EXPECT_EQ(guard.admit(kStranger, false, Uuid::random(), clocks.wall), Verdict::accepted);
  EXPECT_LT(guard.rememberedIDs(), Limits{}.untrusted);

  clocks.advance(30s);
  EXPECT_EQ(guard.admit(kTrusted, true, Uuid::random(), clocks.wall), Verdict::accepted);
  EXPECT_EQ(guard.rememberedIDs(), 3u);
  EXPECT_EQ(guard.senders(), 3u);
  clocks.advance(30s + 1ms);
  EXPECT_EQ(guard.admit(kTrusted, true, Uuid::random(), clocks.wall), Verdict::accepted);
  EXPECT_EQ(guard.rememberedIDs(), 1u);
  EXPECT_EQ(guard.senders(), 1u);
}

// The fill that shut new devices out: 140 fresh stranger keys with 32 signed candidates each,
// sent 25 s ahead of our clock within 12 s, more than the strangers' bound holds. A new device's
// offer and its candidates are accepted at once, and stay remembered.
TEST(SignalingReplayGuard, ANewSenderIsAdmittedAfterABurstyFill) {
  VirtualClocks clocks;
  auto guard = clocks.guard();
  const int keys = 140, perKey = 32;
  int accepted = 0;
  for (int key = 0; key < keys; ++key) {
    for (int i = 0; i < perKey; ++i) {
      clocks.advance(12s / (keys * perKey));
      accepted += guard.admit("stranger-" + std::to_string(key), false, Uuid::random(),
                              clocks.wall.addingSeconds(25)) == Verdict::accepted;
    }
  }
  EXPECT_EQ(accepted, keys * perKey);
  EXPECT_EQ(guard.rememberedIDs(), Limits{}.untrusted);

  std::vector<Uuid> device(6);
  for (auto& id : device) {
    id = Uuid::random();
    clocks.advance(10ms);
    EXPECT_EQ(guard.admit("new-device", false, id, clocks.wall), Verdict::accepted);
  }
  clocks.advance(20s);
  for (const auto& id : device)
    EXPECT_EQ(guard.admit("new-device", false, id, clocks.wall), Verdict::replayed);
  EXPECT_EQ(guard.rememberedIDs(), Limits{}.untrusted);
}

// A stranger that spreads its ids so they expire one by one and renews each the moment it goes
// keeps the strangers' bound full at every moment; a new device, asking at any of those moments
// (every 5 s for 130 s), is admitted at its first message.
TEST(SignalingReplayGuard, ANewSenderIsAdmittedWhileAPacedFillRenewsEveryExpiredID) {
  VirtualClocks clocks;
  auto guard = clocks.guard();
  // One id every 12.5 ms, each kept 55 s (sent 25 s ahead): 4,400 alive at once from 140 keys.
  const auto tick = 12500us;
  const int keys = 140;
  int tries = 0, admitted = 0;
  for (int n = 0; clocks.monotonic.time_since_epoch() < 190s; ++n) {
    clocks.advance(tick);
    guard.admit("stranger-" + std::to_string(n % keys), false, Uuid::random(),
                clocks.wall.addingSeconds(25));
    // Right after a renewal, from 60 s on, when the fill has long been complete.
    if (n >= 4800 && n % 400 == 0) {
      ++tries;
      const std::string device = "new-device-" + std::to_string(tries);
      const Uuid offer = Uuid::random();
      admitted += guard.admit(device, false, offer, clocks.wall) == Verdict::accepted;
      EXPECT_EQ(guard.admit(device, false, offer, clocks.wall), Verdict::replayed);
    }
  }
  EXPECT_EQ(tries, 26);
  EXPECT_EQ(admitted, tries);
  EXPECT_EQ(guard.rememberedIDs(), Limits{}.untrusted);
}

// At the strangers' bound, room comes from the sender holding the most: its oldest id goes,
// the oldest first among equals, and no other id; a trusted sender's ids neither count nor go.
TEST(SignalingReplayGuard, AtTheStrangersBoundTheSenderHoldingTheMostLosesItsOldestID) {
  struct Sent {
    std::string sender;
    bool trusted;
    int count;
  };
  const struct {
    const char* name;
    std::vector<Sent> fill;
    std::string asker;
    // The one id forgotten to make room: its sender's and its place among that sender's ids.
    std::string loser;
    int loserID;
  } cases[] = {
      {"the one holding the most",
       {{"a", false, 5}, {"b", false, 3}, {"c", false, 2}},
       "d",
       "a",
       0},
      {"the oldest first among equals",
       {{"b", false, 1}, {"a", false, 4}, {"b", false, 3}, {"c", false, 2}},
       "d",
       "b",
       0},
      {"the asker itself, when it holds the most",
       {{"a", false, 6}, {"b", false, 2}, {"c", false, 2}},
       "a",
       "a",
       0},
      {"not a trusted sender, which holds more",
       {{"t", true, 8}, {"a", false, 4}, {"b", false, 6}},
       "d",
       "b",
       0},
      // "a" holds the most, but the host has trusted it since its fourth id.
      {"not a stranger trusted since",
       {{"a", false, 4}, {"a", true, 1}, {"b", false, 5}, {"c", false, 5}},
       "d",
       "b",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClocks clocks;
    auto guard = clocks.guard({.perSender = 8, .untrusted = 10});
    std::map<std::string, std::vector<Uuid>> sent;
    std::map<std::string, bool> trustedNow;
    for (const auto& f : c.fill) {
      for (int i = 0; i < f.count; ++i) {
        clocks.advance(1ms);
        sent[f.sender].push_back(Uuid::random());
        ASSERT_EQ(guard.admit(f.sender, f.trusted, sent[f.sender].back(), clocks.wall),
                  Verdict::accepted);
      }
      trustedNow[f.sender] = f.trusted;
    }
    clocks.advance(1ms);
    EXPECT_EQ(guard.admit(c.asker, false, Uuid::random(), clocks.wall), Verdict::accepted);
    const Uuid lost = sent[c.loser][c.loserID];
    for (const auto& [sender, ids] : sent) {
      for (const auto& id : ids) {
        if (sender == c.loser && id == lost) continue;
        EXPECT_EQ(guard.admit(sender, trustedNow[sender], id, clocks.wall), Verdict::replayed)
            << sender;
      }
    }
    EXPECT_EQ(guard.admit(c.loser, trustedNow[c.loser], lost, clocks.wall), Verdict::accepted);
  }
}

// What the guard holds, kept from outside: every id it accepted, in order, and whether it counted
// towards the strangers' bound. Each id that leaves the guard is accounted for: in a sweep, only
// one whose sent time could pass no more and whose time was up; in an admission, only the oldest
// stranger's id of a sender holding the most, the oldest first among equals, to make room.
class ReplayGuardModel {
 public:
  ReplayGuardModel(Limits limits, VirtualClocks& clocks) : limits_(limits), clocks_(clocks) {}

  void sweep(SignalingReplayGuard& guard) {
    guard.forgetExpired();
    for (auto it = held_.begin(); it != held_.end();) {
      if (guard.remembers(it->sender, it->id)) {
        ++it;
        continue;
      }
      const double keptFor =
          std::chrono::duration<double>(clocks_.monotonic - it->acceptedAt).count();
      EXPECT_GE(keptFor, 30 + std::max(it->ahead, 0.0)) << it->sender << " forgotten early";
      EXPECT_LT(it->sentAt.addingSeconds(30).secondsSince(clocks_.wall), 0)
          << it->sender << " forgotten while its sent time could pass";
      it = held_.erase(it);
    }
  }

  // Admits through `guard`, which this models, and checks the verdict and what went.
  Verdict admit(SignalingReplayGuard& guard, const std::string& sender, bool trusted,
                const Uuid& id, Date sentAt) {
    sweep(guard);
    if (trusted) {
      for (auto& h : held_) h.stranger = h.stranger && h.sender != sender;
    }
    const Verdict expected = expectedVerdict(sender, id, sentAt);
    const Verdict verdict = guard.admit(sender, trusted, id, sentAt);
    EXPECT_EQ(verdict, expected) << sender;
    const bool makesRoom =
        verdict == Verdict::accepted && !trusted && strangerIDs() >= limits_.untrusted;
    std::vector<std::vector<Held>::iterator> gone;
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (!guard.remembers(it->sender, it->id)) gone.push_back(it);
    EXPECT_EQ(gone.size(), makesRoom ? 1u : 0u);
    if (gone.size() == 1 && makesRoom) {
      checkTheOneTaken(*gone.front());
      held_.erase(gone.front());
    }
    if (verdict == Verdict::accepted) {
      held_.push_back({sender, id, sentAt, sentAt.secondsSince(clocks_.wall), !trusted,
                       nextOrder_++, clocks_.monotonic});
    }
    checkTotals(guard);
    return verdict;
  }

  std::vector<Uuid> idsOf(const std::string& sender) const {
    std::vector<Uuid> ids;
    for (const auto& h : held_)
      if (h.sender == sender) ids.push_back(h.id);
    return ids;
  }

 private:
  struct Held {
    std::string sender;
    Uuid id;
    Date sentAt;
    double ahead;
    bool stranger;
    std::uint64_t order;
    std::chrono::steady_clock::time_point acceptedAt;
  };

  Verdict expectedVerdict(const std::string& sender, const Uuid& id, Date sentAt) const {
    std::size_t ofSender = 0;
    for (const auto& h : held_) {
      if (h.sender != sender) continue;
      if (h.id == id) return Verdict::replayed;
      ++ofSender;
    }
    if (!(std::fabs(sentAt.secondsSince(clocks_.wall)) <= 30)) return Verdict::clockSkew;
    return ofSender >= limits_.perSender ? Verdict::senderFull : Verdict::accepted;
  }

  std::size_t strangerIDs() const {
    return std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.stranger; });
  }

  void checkTheOneTaken(const Held& taken) const {
    ASSERT_TRUE(taken.stranger) << taken.sender << ": a trusted sender's id was taken";
    // Each sender's count of strangers' ids and its oldest one, as they were before.
    std::map<std::string, std::pair<std::size_t, std::uint64_t>> holding;
    for (const auto& h : held_) {
      if (!h.stranger) continue;
      auto [it, fresh] = holding.try_emplace(h.sender, 0, h.order);
      ++it->second.first;
      it->second.second = std::min(it->second.second, h.order);
    }
    const auto& loser = holding.at(taken.sender);
    EXPECT_EQ(taken.order, loser.second) << taken.sender << " lost an id that was not its oldest";
    for (const auto& [sender, h] : holding) {
      const bool before =
          h.first > loser.first || (h.first == loser.first && h.second < loser.second);
      EXPECT_FALSE(before) << taken.sender << " (" << loser.first << " ids) lost one while "
                           << sender << " held " << h.first;
    }
  }

  void checkTotals(const SignalingReplayGuard& guard) const {
    EXPECT_LE(strangerIDs(), limits_.untrusted);
    std::map<std::string, std::size_t> perSender;
    for (const auto& h : held_) ++perSender[h.sender];
    for (const auto& [sender, count] : perSender) EXPECT_LE(count, limits_.perSender) << sender;
    EXPECT_EQ(guard.rememberedIDs(), held_.size());
    EXPECT_EQ(guard.senders(), perSender.size());
  }

  Limits limits_;
  VirtualClocks& clocks_;
  std::vector<Held> held_;
  std::uint64_t nextOrder_ = 0;
};

// Many senders, trusted, strangers and strangers the host comes to trust, send fresh ids,
// repeats and other senders' ids with any sent time, while both clocks move and ours is set
// back and forth. After every step a sender holding nothing would be admitted, the bounds hold,
// and every id that went is accounted for. A failure names its seed; NORVANE_REPLAY_GUARD_SEED
// runs one seed alone.
TEST(SignalingReplayGuard, ANewcomerIsAlwaysAdmittedAndRoomComesOnlyFromTheSenderHoldingTheMost) {
  std::vector<std::uint64_t> seeds;
  if (const char* pinned = std::getenv("NORVANE_REPLAY_GUARD_SEED")) {
    seeds.push_back(std::strtoull(pinned, nullptr, 10));
  } else {
    for (std::uint64_t s = 1; s <= 10; ++s) seeds.push_back(s);
    seeds.push_back(std::random_device{}());
  }
  const Limits limits{.perSender = 4, .untrusted = 12};
  for (const auto seed : seeds) {
    std::printf("replay guard property seed %llu\n", static_cast<unsigned long long>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const auto uniform = [&](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto chance = [&](double p) { return uniform(0, 1) < p; };
    VirtualClocks clocks;
    SignalingReplayGuard guard = clocks.guard(limits);
    ReplayGuardModel model(limits, clocks);
    // Strangers, two trusted senders, and two strangers the host comes to trust on the way.
    std::vector<std::string> senders;
    for (int i = 0; i < 9; ++i) senders.push_back("stranger-" + std::to_string(i));
    std::map<std::string, bool> trusted = {
        {"trusted-0", true}, {"trusted-1", true}, {"turncoat-0", false}, {"turncoat-1", false}};
    for (const auto& [name, _] : trusted) senders.push_back(name);
    std::vector<Uuid> everySent;
    for (int step = 0; step < 2000 && !HasFailure(); ++step) {
      const double what = uniform(0, 1);
      if (what < 0.25) {
        clocks.advance(std::chrono::milliseconds(
            static_cast<long>(chance(0.1) ? uniform(0, 40'000) : uniform(0, 3'000))));
      } else if (what < 0.28) {
        clocks.setWall(chance(0.1) ? uniform(-3600, 3600) : uniform(-90, 90));
      } else {
        const std::string& sender = senders[random() % senders.size()];
        if (sender.starts_with("turncoat") && chance(0.01)) trusted[sender] = true;
        const auto own = model.idsOf(sender);
        Uuid id = Uuid::random();
        if (chance(0.2) && !own.empty()) id = own[random() % own.size()];
        if (chance(0.1) && !everySent.empty()) id = everySent[random() % everySent.size()];
        everySent.push_back(id);
        const Date sentAt = chance(0.03) ? Date(std::numeric_limits<double>::quiet_NaN())
                                         : clocks.wall.addingSeconds(uniform(-33, 33));
        model.admit(guard, sender, trusted[sender], id, sentAt);
      }
      // A sender holding nothing, on a copy, so that the sequence goes on as it was.
      SignalingReplayGuard probe(guard);
      ReplayGuardModel probeModel = model;
      EXPECT_EQ(probeModel.admit(probe, "newcomer", false, Uuid::random(), clocks.wall),
                Verdict::accepted);
    }
  }
}

}  // namespace
}  // namespace norvane
