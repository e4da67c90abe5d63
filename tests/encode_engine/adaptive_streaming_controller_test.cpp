/*
 * Feeds the controller a scripted series of ticks, each with a backlog in bytes, a loss figure and
 * a time in seconds, and checks the decision returned and the counters left behind. Time is passed
 * in rather than read from a clock, so cooldowns are tested without waiting. Some tests write the
 * public state directly to start in the middle of a session. Bitrate and frame rate follow
 * separate counters, which is why they are checked apart.
 */
#include "encode_engine/adaptive_streaming_controller.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

// The floor is a fifth of the starting bitrate, held between 300000 and 2000000: 8000000 gives
// 1600000, 12000000 would give 2400000 but is capped, and 1000000 would give 200000 but is raised.
// A start of 200000 is itself lifted to 300000, and 10 fps to 15.
TEST(AdaptiveStreamingController, InitialBounds) {
  struct Case {
    int initial, fps, start, floor, rate;
  };
  for (const auto c :
       {Case{8000000, 30, 8000000, 1600000, 30}, Case{1000000, 60, 1000000, 300000, 60},
        Case{12000000, 60, 12000000, 2000000, 60}, Case{200000, 10, 300000, 300000, 15},
        Case{1500000, 30, 1500000, 300000, 30}}) {
    const AdaptiveStreamingController a(c.initial, c.fps);
    EXPECT_EQ(a.currentBitrate, c.start) << c.initial;
    EXPECT_EQ(a.maximumBitrate, c.start) << c.initial;
    EXPECT_EQ(a.minimumBitrate, c.floor) << c.initial;
    EXPECT_EQ(a.currentFrameRate, c.rate) << c.initial;
    EXPECT_EQ(a.preferredFrameRate, c.rate) << c.initial;
  }
}

TEST(AdaptiveStreamingController, SmoothingTakesTheFirstNonZeroBacklogWhole) {
  AdaptiveStreamingController a(8000000, 30);
  a.observe(0, 0, 0);
  EXPECT_EQ(a.smoothedBufferedBytes, 0);
  a.observe(50000, 0, 0.25);
  EXPECT_EQ(a.smoothedBufferedBytes, 50000);
  a.observe(100000, 0, 0.5);
  // A new sample weighs 0.2 and the history 0.8, so this is 20000 + 40000 = 60000. The first
  // non-zero sample skips the weighting, otherwise 50000 would have counted as 10000.
  EXPECT_DOUBLE_EQ(a.smoothedBufferedBytes, 100000 * 0.2 + 50000 * 0.8);
}

TEST(AdaptiveStreamingController, LossStepsDownAfterThreeTicksAndNotBelowTheFloor) {
  AdaptiveStreamingController a(8000000, 30);
  EXPECT_TRUE(a.observe(0, 30, 0).isEmpty());
  EXPECT_TRUE(a.observe(0, 30, 0.25).isEmpty());
  // Each step keeps 82 %: 8000000 becomes 6560000, and the next step gives 5379200.
  EXPECT_EQ(a.observe(0, 30, 0.5).targetBitrate, 6560000);
  EXPECT_EQ(a.congestedSamples, 0);
  // Three more congested ticks within a second of the step change nothing.
  for (double t : {0.75, 1.0, 1.25}) EXPECT_FALSE(a.observe(0, 30, t).targetBitrate);
  // Exactly one second after the step at 0.5 is late enough for the next one.
  EXPECT_EQ(a.observe(0, 30, 1.5).targetBitrate, 5379200);

  // At the floor the third congested tick yields no target, yet it still clears both counters and
  // restarts the cooldown as a real step would.
  AdaptiveStreamingController floor(1000000, 30);
  floor.currentBitrate = floor.minimumBitrate;
  floor.quietSamples = 5;
  for (double t : {0.0, 0.25}) floor.observe(0, 50, t);
  const auto d = floor.observe(0, 50, 0.5);
  EXPECT_FALSE(d.targetBitrate);
  EXPECT_EQ(floor.congestedSamples, 0);
  EXPECT_EQ(floor.quietSamples, 0);
  EXPECT_EQ(floor.lastBitrateChangeAt, 0.5);
}

TEST(AdaptiveStreamingController, QuietTicksStepUpTowardsTheCeiling) {
  struct Case {
    int from, ceiling, expected;
  };
  // A step up is the larger of 250000 and a tenth of the current rate, cut at the ceiling: 2000000
  // gains 250000, 4000000 gains 400000, and 7900000 stops at 8000000.
  for (const auto c : {Case{2000000, 8000000, 2250000}, Case{4000000, 8000000, 4400000},
                       Case{7900000, 8000000, 8000000}}) {
    AdaptiveStreamingController a(c.ceiling, 30);
    a.currentBitrate = c.from;
    std::optional<int> target;
    double t = 0;
    for (int i = 0; i < 12; ++i, t += 0.25) {
      const auto d = a.observe(0, 0, t);
      if (i < 11) {
        EXPECT_FALSE(d.targetBitrate) << i;
      }
      target = d.targetBitrate;
    }
    EXPECT_EQ(target, c.expected);
    // A step up spends only half of the twelve quiet ticks, so six still count towards the next
    // one.
    EXPECT_EQ(a.quietSamples, 6);
  }
}

TEST(AdaptiveStreamingController, SevereLossHalvesSixtyFpsAndRestoresAfterQuiet) {
  AdaptiveStreamingController a(20000000, 60);
  EXPECT_FALSE(a.observe(0, 100, 0).frameRateLimit);
  // The second severe tick halves the rate, one sooner than the three ticks a bitrate step takes.
  EXPECT_EQ(a.observe(0, 100, 0.25).frameRateLimit, 30);
  for (double t = 0.5; t < 1.5; t += 0.25) EXPECT_FALSE(a.observe(0, 100, t).frameRateLimit);
  // Twenty quiet credits are needed after the losses ate the credit, and 5 s since the drop.
  std::optional<int> restored;
  double t = 1.5;
  int ticks = 0;
  while (!restored && ticks < 100) {
    restored = a.observe(0, 0, t).frameRateLimit;
    t += 0.25;
    ++ticks;
  }
  EXPECT_EQ(restored, 60);
  // t has already moved past the restoring tick, so the first 0.25 undoes that and the second is
  // the time of the drop.
  EXPECT_GE(t - 0.25 - 0.25, 5.0);
  EXPECT_EQ(a.quietForFrameRate, 0);

  AdaptiveStreamingController thirty(8000000, 30);
  // A stream that starts at 30 fps is not lowered further, even after twelve ticks of heavier
  // loss.
  for (double s = 0; s < 3; s += 0.25) EXPECT_FALSE(thirty.observe(0, 200, s).frameRateLimit);
}

TEST(AdaptiveStreamingController, BacklogDelayCountsAsCongestion) {
  // 8 Mbit/s drains 1 MB/s; 400 kB waiting is 0.4 s: congested but not severe.
  AdaptiveStreamingController a(8000000, 60);
  AdaptiveStreamingDecision d;
  // The backlog is the same on each tick, so smoothing leaves it at 400000. Only the third
  // decision is kept, the one that carries the step.
  for (double t : {0.0, 0.25, 0.5}) d = a.observe(400000, 0, t);
  EXPECT_EQ(d.targetBitrate, 6560000);
  EXPECT_FALSE(d.frameRateLimit);
  EXPECT_EQ(a.severeSamples, 0);
}

}  // namespace
}  // namespace norvane
