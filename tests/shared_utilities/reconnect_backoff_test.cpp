// The reconnect back-off's worked results: delays with and without jitter, the ceiling, the
// attempt counter and the limit.

#include "shared_utilities/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace norvane {
namespace {

using Config = ReconnectBackoff::Configuration;

// Base 1 s, ceiling 30 s, doubling, ±20 % jitter, five attempts.
constexpr Config kStandard{1, 30, 2, 0.2, 5};

// The delay is base × multiplier^attempt, cut to the ceiling; jitter then adds delay × fraction ×
// (2 × seed − 1). Attempt 2 gives 1 × 2² = 4, and seed 0 takes off 0.8 for 3.2. As jitter comes
// after the cut, a delay of 30 with seed 1 becomes 36, above the ceiling. A negative attempt skips
// the cut as well and returns the base of 50.
TEST(ReconnectBackoff, DelaysWithAndWithoutJitter) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Config config;
    std::int64_t attempt;
    double seed;
    double delay;
    double jittered;
  } cases[] = {
      {"first attempt waits the base", kStandard, 0, 0.5, 1, 1},
      {"doubles per failure", kStandard, 3, 0.5, 8, 8},
      {"capped at the ceiling", kStandard, 10, 0.5, 30, 30},
      {"ceiling is jittered too", kStandard, 10, 1, 30, 36},
      {"negative attempt: base, uncapped", {50, 30, 2, 0.2, 5}, -1, 0.5, 50, 50},
      {"seed 0 is the lowest", kStandard, 2, 0, 4, 3.2},
      {"seed 1 is the highest", kStandard, 2, 1, 4, 4.8},
      {"seed outside 0..1 is taken as given", kStandard, 2, 1.5, 4, 5.6},
      {"ceiling below the base from attempt 0", {5, 3, 2, 0, 5}, 0, 0.5, 3, 3},
      {"multiplier 1 keeps the base", {2, 30, 1, 0, 5}, 7, 0.5, 2, 2},
      {"jitter larger than the delay floors at 0", {1, 30, 2, 2, 5}, 0, 0, 1, 0},
      {"huge attempt stays at the ceiling", kStandard, 5000, 0.5, 30, 30},
      {"infinite growth is capped", {1, 30, inf, 0, 5}, 1, 0.5, 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReconnectBackoff backoff(c.config);
    // Allows for a few units of rounding, since results such as 3.2 and 5.6 have no exact binary
    // form.
    EXPECT_DOUBLE_EQ(backoff.delay(c.attempt), c.delay);
    EXPECT_DOUBLE_EQ(backoff.delayWithJitter(c.attempt, c.seed), c.jittered);
  }
}

TEST(ReconnectBackoff, NotANumberPassesThroughTheCeilingButNotTheJitter) {
  // 0 × ∞ is NaN: no comparison holds, so neither the ceiling nor the floor rewrites it…
  const ReconnectBackoff backoff(Config{0, 30, std::numeric_limits<double>::infinity(), 0.2, 5});
  // NaN is unequal even to itself, so it needs isnan where the other results can be compared.
  EXPECT_TRUE(std::isnan(backoff.delay(1)));
  // …except that a jittered delay is never anything but a usable wait.
  EXPECT_EQ(backoff.delayWithJitter(1, 0.5), 0);
}

TEST(ReconnectBackoff, ListsEveryDelayUpToTheLimit) {
  // One entry per allowed attempt, counted from 0 and without jitter, although this configuration
  // has some. Below, 1, 3, 9, 27 under a ceiling of 5 becomes 1, 3, 5, 5, and a negative limit
  // lists nothing, just like zero.
  EXPECT_EQ(ReconnectBackoff(kStandard).allDelays(), (std::vector<double>{1, 2, 4, 8, 16}));
  EXPECT_EQ(ReconnectBackoff(Config{1, 5, 3, 0, 4}).allDelays(), (std::vector<double>{1, 3, 5, 5}));
  EXPECT_TRUE(ReconnectBackoff(Config{1, 30, 2, 0, 0}).allDelays().empty());
  EXPECT_TRUE(ReconnectBackoff(Config{1, 30, 2, 0, -3}).allDelays().empty());
}

TEST(ReconnectBackoff, CountsFailuresUntilExhausted) {
  ReconnectBackoff backoff(Config{1, 30, 2, 0, 3});
  // An independent copy, kept to show that reset() restores the starting state in full.
  const ReconnectBackoff fresh = backoff;
  EXPECT_FALSE(backoff.hasAttempted());
  EXPECT_FALSE(backoff.isExhausted());
  EXPECT_EQ(backoff.currentDelay(), 1);

  for (int i = 0; i < 3; ++i) backoff.recordFailure();
  EXPECT_EQ(backoff.attempt(), 3);
  EXPECT_TRUE(backoff.hasAttempted());
  EXPECT_TRUE(backoff.isExhausted());
  EXPECT_EQ(backoff.currentDelay(), backoff.delay(3));
  // Being exhausted does not stop the delay from growing: after three failures it is 1 × 2³ = 8.
  EXPECT_EQ(backoff.currentDelay(), 8);
  EXPECT_NE(backoff, fresh);

  backoff.reset();
  EXPECT_EQ(backoff.attempt(), 0);
  EXPECT_FALSE(backoff.hasAttempted());
  EXPECT_EQ(backoff, fresh);

  // With a limit of zero, no failure is needed to be exhausted.
  EXPECT_TRUE(ReconnectBackoff(Config{1, 30, 2, 0, 0}).isExhausted());
  EXPECT_NE(ReconnectBackoff(Config{1, 30, 2, 0, 3}), ReconnectBackoff(Config{1, 30, 2, 0.1, 3}));
}

}  // namespace
}  // namespace norvane
