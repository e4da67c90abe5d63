// How long a prompt may stay open for a key that held it lately, against a step-by-step count.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>

#include "async/timer_source.h"
#include "host_app/session/pairing_cooldown.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using Ticks = std::chrono::milliseconds;

// The longest prompt, from `now`, after which no window of kHoldWindow holds more than kMaxHold:
// the holds and the new prompt counted 10 ms at a time.
Ticks countedAllowance(const std::vector<std::pair<Ticks, Ticks>>& holds, Ticks now) {
  const auto heldWithin = [&](Ticks from, Ticks until) {
    Ticks held{};
    for (const auto& [start, end] : holds)
      held += std::max(Ticks{}, std::min(end, until) - std::max(start, from));
    return held;
  };
  Ticks allowed{};
  for (Ticks d = 10ms; d <= PairingCooldown::kMaxHold; d += 10ms) {
    const Ticks windowEnd = now + d;
    if (heldWithin(windowEnd - PairingCooldown::kHoldWindow, now) + d > PairingCooldown::kMaxHold)
      break;
    allowed = d;
  }
  return allowed;
}

TEST(PairingCooldown, APromptRunsOnlyForWhatTheWindowStillAllows) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    asio::io_context io;
    const auto timers = std::make_shared<VirtualTimerSource>(io);
    PairingCooldown cooldown(timers);
    const auto origin = timers->now();
    // Up to six requests, withdrawn after up to 40 s, at most 30 s apart: some lie wholly or
    // partly outside the window, some end just now.
    std::vector<std::pair<Ticks, Ticks>> holds;
    Ticks at{};
    const int requests = static_cast<int>(random() % 7);
    for (int i = 0; i < requests; ++i) {
      at += Ticks(10 * (random() % 3000));
      const Ticks end = at + Ticks(10 * (random() % 4000));
      timers->advance(origin + at - timers->now());
      const auto shownAt = timers->now();
      timers->advance(end - at);
      cooldown.promptEnded("key", "", shownAt, false);
      holds.emplace_back(at, end);
      at = end;
    }
    const Ticks now = at + Ticks(10 * (random() % 2 ? 0 : random() % 3000));
    timers->advance(origin + now - timers->now());

    const Ticks expected = countedAllowance(holds, now);
    EXPECT_EQ(cooldown.promptAllowance("key", "address"), expected);
    EXPECT_EQ(cooldown.isCoolingDown("key", ""), expected == Ticks{});
    EXPECT_EQ(cooldown.promptAllowance("another key", ""), PairingCooldown::kMaxHold);
  }
}

// A decline keeps the key and the address from asking for kDuration; a withdrawal alone does not.
TEST(PairingCooldown, OnlyADeclineCoolsDownAKeyThatStillHasTime) {
  asio::io_context io;
  const auto timers = std::make_shared<VirtualTimerSource>(io);
  PairingCooldown cooldown(timers);
  auto shownAt = timers->now();
  timers->advance(5s);
  cooldown.promptEnded("withdrawn", "192.0.2.1", shownAt, false);
  EXPECT_FALSE(cooldown.isCoolingDown("withdrawn", "192.0.2.1"));
  EXPECT_EQ(cooldown.promptAllowance("withdrawn", ""), 55s);

  shownAt = timers->now();
  timers->advance(5s);
  cooldown.promptEnded("declined", "192.0.2.2", shownAt, true);
  EXPECT_TRUE(cooldown.isCoolingDown("declined", ""));
  EXPECT_TRUE(cooldown.isCoolingDown("", "192.0.2.2"));
  timers->advance(PairingCooldown::kDuration - 1ms);
  EXPECT_TRUE(cooldown.isCoolingDown("declined", ""));
  timers->advance(1ms);
  EXPECT_FALSE(cooldown.isCoolingDown("declined", "192.0.2.2"));
}

}  // namespace
}  // namespace norvane::test
