#include "discovery/signaling_replay_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace norvane {

void PrintTo(SignalingReplayGuard::Verdict verdict, std::ostream* out) {
  static const char* const names[] = {"accepted", "replayed", "clockSkew", "senderFull",
                                      "untrustedFull"};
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

// Ids no other sender's messages can push out: a flood of a stranger's own key, or of a fresh
// stranger key per message, leaves a trusted client's earlier id refused and its new messages
// accepted; only the flooding side loses its new messages.
TEST(SignalingReplayGuard, OneSendersMessagesNeverPushAnothersIdsOut) {
  const Limits limits;
  const struct {
    const char* name;
    std::size_t messages;
    bool keyPerMessage;
    Verdict flooderNext, newStrangerNext;
  } cases[] = {
      {"a stranger's key, 600 fresh ids", 600, false, Verdict::senderFull, Verdict::accepted},
      {"a new stranger key for each of 5,000 ids", 5000, true, Verdict::untrustedFull,
       Verdict::untrustedFull},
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
      {"a third stranger, past the strangers' bound", "stranger-3", false, Verdict::untrustedFull},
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
  EXPECT_EQ(guard.admit("newcomer", false, Uuid::random(), clocks.wall), Verdict::untrustedFull);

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

}  // namespace
}  // namespace norvane
