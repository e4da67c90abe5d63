#include "discovery/signaling_sender_allowance.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

using namespace std::chrono_literals;
using Allowance = SignalingSenderAllowance;

// Counts messages of `key` while it is allowed; how many were.
int acceptWhileAllowed(Allowance& allowance, const std::string& key, int tries,
                       Allowance::TimePoint at) {
  int accepted = 0;
  for (int i = 0; i < tries; ++i) {
    if (!allowance.allows(key, at)) continue;
    allowance.count(key, at);
    ++accepted;
  }
  return accepted;
}

// A key gets its allowance in a window and no more; another key, and the same key once its
// window has ended, are untouched.
TEST(SignalingSenderAllowance, AKeyGetsItsAllowanceForEachWindowAndOthersTheirs) {
  Allowance allowance({.perKey = 4, .window = 60s, .keys = 100});
  const Allowance::TimePoint start{};
  EXPECT_EQ(acceptWhileAllowed(allowance, "flooder", 1000, start), 4);
  EXPECT_FALSE(allowance.allows("flooder", start + 59s));
  EXPECT_EQ(acceptWhileAllowed(allowance, "device", 3, start + 10s), 3);
  EXPECT_TRUE(allowance.allows("device", start + 10s));
  EXPECT_EQ(acceptWhileAllowed(allowance, "flooder", 10, start + 60s), 4) << "a new window";
}

// Fresh keys beyond the table's size: the table stays at its size and a key never counted is
// always allowed, whoever else was counted. Forgetting the oldest counts only lets those keys
// have more accepted.
TEST(SignalingSenderAllowance, FreshKeysKeepTheTableBoundedAndAreAlwaysAllowed) {
  Allowance allowance({.perKey = 2, .window = 60s, .keys = 50});
  const Allowance::TimePoint start{};
  EXPECT_EQ(acceptWhileAllowed(allowance, "early", 5, start), 2);
  for (int i = 0; i < 5000; ++i) {
    const auto at = start + std::chrono::milliseconds(i);
    const std::string key = "fresh " + std::to_string(i);
    ASSERT_TRUE(allowance.allows(key, at)) << key;
    allowance.count(key, at);
    ASSERT_LE(allowance.keysCounted(), 50u);
  }
  EXPECT_TRUE(allowance.allows("early", start + 5s)) << "its count was forgotten first";
  // The latest key keeps its count: one more and it is at its allowance.
  allowance.count("fresh 4999", start + 5s);
  EXPECT_FALSE(allowance.allows("fresh 4999", start + 5s));
}

}  // namespace
}  // namespace norvane
