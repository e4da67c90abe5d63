#include "discovery/signaling_replay_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace norvane {
namespace {

using Verdict = SignalingReplayGuard::Verdict;
using namespace std::chrono_literals;

// Both clocks stand still until a step moves them, together.
struct VirtualClocks {
  Date wall{800'000'000};
  std::chrono::steady_clock::time_point monotonic{};
  void advance(std::chrono::nanoseconds by) {
    monotonic += by;
    wall = wall.addingSeconds(std::chrono::duration<double>(by).count());
  }
  SignalingReplayGuard guard() {
    return SignalingReplayGuard({[this] { return wall; }, [this] { return monotonic; }});
  }
};

TEST(SignalingReplayGuard, RefusesRepeatsWithinTheWindowAndSkewedSenderClocks) {
  struct Step {
    std::chrono::nanoseconds advance;
    int id;               // index into a few fixed ids
    double sentAtOffset;  // seconds from our wall clock
    Verdict expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a first message", {{0s, 0, 0, Verdict::accepted}}},
      {"the same id again", {{0s, 0, 0, Verdict::accepted}, {29s, 0, 0, Verdict::replayed}}},
      {"the same id at exactly the window's end",
       {{0s, 0, 0, Verdict::accepted}, {30s, 0, 0, Verdict::replayed}}},
      {"the same id just past the window",
       {{0s, 0, 0, Verdict::accepted}, {30s + 1ns, 0, 0, Verdict::accepted}}},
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
  };
  const Uuid ids[] = {Uuid::random(), Uuid::random()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClocks clocks;
    auto guard = clocks.guard();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      clocks.advance(step.advance);
      EXPECT_EQ(guard.admit(ids[step.id], clocks.wall.addingSeconds(step.sentAtOffset)),
                step.expected);
    }
  }
}

TEST(SignalingReplayGuard, PastItsLimitTheOldestIdsAreForgottenFirst) {
  VirtualClocks clocks;
  auto guard = clocks.guard();
  std::vector<Uuid> ids;
  for (std::size_t i = 0; i <= SignalingReplayGuard::kMaxSeenEnvelopeIDs; ++i) {
    ids.push_back(Uuid::random());
    clocks.advance(1ms);
    ASSERT_EQ(guard.admit(ids.back(), clocks.wall), Verdict::accepted);
  }
  // Well inside the window, yet one id too many: the oldest has gone, the next one has not.
  clocks.advance(1ms);
  EXPECT_EQ(guard.admit(ids[0], clocks.wall), Verdict::accepted);
  EXPECT_EQ(guard.admit(ids[2], clocks.wall), Verdict::replayed);
  EXPECT_EQ(guard.admit(ids.back(), clocks.wall), Verdict::replayed);
}

}  // namespace
}  // namespace norvane
