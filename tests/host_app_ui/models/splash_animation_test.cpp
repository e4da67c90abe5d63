/*
 * Pins the splash animation as plain functions of time, so no window or clock is needed. Keyframe
 * tracks are checked first, then whole frames built from a preset and a time in seconds, then the
 * phase and opacity of the window that carries them. The frame tests lean on the track rules: a
 * time is reduced to a phase of its own period before a track is read. Tables hold the cases, and
 * the trace names the row that failed.
 */
#include "host_app_ui/models/splash_animation.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

constexpr double kTolerance = 1e-9;

TEST(SplashAnimationTest, TrackInterpolatesBetweenNeighbouringKeys) {
  // The first two keys span no time. Past the last key its value holds: at x = 1.5 the result is
  // 3, where carrying on the line from 5 to 3 would give 2.
  const SplashKey equalTimes[] = {{0, 1}, {0, 5}, {1, 3}};
  // A lone key has no neighbour to interpolate towards, so its value 4 applies at x = 0.3 as well.
  const SplashKey single[] = {{0, 4}};
  struct Case {
    const char* name;
    // A span only views its keys, so the local arrays above must outlive the table.
    std::span<const SplashKey> keys;
    double x;
    double expected;
  };
  const Case cases[] = {
      {"wink halfway into the tip", splash_tracks::kWink, 0.70, -4},
      {"wink at rest", splash_tracks::kWink, 0.5, 0},
      {"wink on a key", splash_tracks::kWink, 0.74, -8},
      {"wink halfway through the swing", splash_tracks::kWink, 0.79, -1.5},
      {"wink settled", splash_tracks::kWink, 0.99, 0},
      {"gleam brightest", splash_tracks::kGleamOpacity, 0.08, 0.85},
      {"sparkle rotation back to zero", splash_tracks::kSparkleRotation, 0.95, 22.5},
      // Two keys at one time: the earlier value, never a division by zero.
      {"equal times", equalTimes, 0, 1},
      {"past every key", equalTimes, 1.5, 3},
      {"single key", single, 0.3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(splashTrack(c.keys, c.x), c.expected, kTolerance);
  }
}

// Expected values worked out by hand from the periods and tracks of the host preset.
TEST(SplashAnimationTest, HostFrameAtChosenTimes) {
  const auto host = OrlendoSplashConfig::host("Version 1", "Ready for connections");
  // This comes to 117.6 and is subtracted from the vertical wave, so the aurora's y runs from
  // -117.6 at the start to -99.6 at half period.
  const double lift = 0.28 * 420;
  struct Case {
    const char* name;
    double t;
    // A pointer to member lets each row pick the one field it checks, so values with different
    // periods share a table. It can only point at fields of type double.
    double SplashFrame::*value;
    double expected;
  };
  // Waves follow (1 - cos) / 2 between their ends: glow opacity runs from 0.45 to 0.9 in 4.5 s, so
  // at 1.125 s the cosine is 0 and the value is 0.45 + 0.45 / 2 = 0.675. The progress band moves
  // linearly from 300 to -300 in 2.4 s: 1.8 s is three quarters through, giving 300 - 450 = -150,
  // and 3.0 s is a quarter into the next pass, giving 150.
  const Case cases[] = {
      // t = 0: every wave at its start, every track at its first key.
      {"aurora x at start", 0, &SplashFrame::auroraOffsetX, 0},
      {"aurora y at start", 0, &SplashFrame::auroraOffsetY, -lift},
      {"aurora scale at start", 0, &SplashFrame::auroraScale, 1.0},
      {"glow opacity at start", 0, &SplashFrame::glowOpacity, 0.45},
      {"gleam position at start", 0, &SplashFrame::gleamPosition, -0.7},
      {"gleam opacity at start", 0, &SplashFrame::gleamOpacity, 0},
      {"sparkle scale at start", 0, &SplashFrame::sparkleScale, 0.3},
      {"status dot opacity at start", 0, &SplashFrame::statusDotOpacity, 0.5},
      {"progress band right of the bar", 0, &SplashFrame::progressOffsetX, 300},
      // Half a period: every wave at its far value.
      {"aurora x at half period", 4.5, &SplashFrame::auroraOffsetX, 22},
      {"aurora y at half period", 4.5, &SplashFrame::auroraOffsetY, 18 - lift},
      {"aurora scale at half period", 4.5, &SplashFrame::auroraScale, 1.18},
      {"glow opacity at half period", 2.25, &SplashFrame::glowOpacity, 0.9},
      {"glow scale at half period", 2.25, &SplashFrame::glowScale, 1.12},
      {"icon float at half period", 2.4, &SplashFrame::iconFloat, -7},
      {"icon tilt at half period", 2.4, &SplashFrame::iconTilt, 0.5},
      {"status dot scale at half period", 0.9, &SplashFrame::statusDotScale, 1.1},
      // A quarter period: halfway along the cosine.
      {"glow opacity at a quarter", 1.125, &SplashFrame::glowOpacity, 0.675},
      // Tracks over the phase of their own period.
      {"wink tips", 0.70 * 6.4, &SplashFrame::iconWink, -4},
      {"wink in the next period", 6.4 + 0.74 * 6.4, &SplashFrame::iconWink, -8},
      {"gleam brightest", 0.32, &SplashFrame::gleamOpacity, 0.85},
      {"gleam a third across", 0.32, &SplashFrame::gleamPosition, -0.7 + 1.9 / 3},
      {"gleam has crossed", 0.96, &SplashFrame::gleamPosition, 1.2},
      {"gleam gone", 0.96, &SplashFrame::gleamOpacity, 0},
      {"sparkle flash opacity", 0.68 * 4, &SplashFrame::sparkleOpacity, 1},
      {"sparkle flash rotation", 0.68 * 4, &SplashFrame::sparkleRotation, 25},
      {"sparkle hidden early", 2.0, &SplashFrame::sparkleOpacity, 0},
      {"progress band centred", 1.2, &SplashFrame::progressOffsetX, 0},
      {"progress band leaving", 1.8, &SplashFrame::progressOffsetX, -150},
      {"progress band restarts", 2.4 + 0.6, &SplashFrame::progressOffsetX, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(splashFrameAt(host, c.t, true).*(c.value), c.expected, 1e-6);
  }
}

// With motion off the aurora rests midway between the ends seen in the host table: 11 of 22, 9 of
// 18, and 1.09 between 1 and 1.18. The glow does not follow that rule: its opacity is 0.7, not the
// midpoint 0.675. Wink, gleam and sparkle stay out of the picture.
TEST(SplashAnimationTest, StillPictureIgnoresTime) {
  const auto phone = OrlendoSplashConfig::iosClient();
  // The same numbers must come back at the start, in mid-movement and long after, which fails if
  // any of these fields still reads the time.
  for (double t : {0.0, 0.37, 1234.5}) {
    SCOPED_TRACE(t);
    const auto f = splashFrameAt(phone, t, false);
    EXPECT_DOUBLE_EQ(f.auroraOffsetX, 11);
    EXPECT_DOUBLE_EQ(f.auroraOffsetY, 9 - 0.28 * 360);
    EXPECT_DOUBLE_EQ(f.auroraScale, 1.09);
    EXPECT_DOUBLE_EQ(f.iconFloat, 0);
    EXPECT_DOUBLE_EQ(f.iconWink, 0);
    EXPECT_DOUBLE_EQ(f.gleamOpacity, 0);
    EXPECT_DOUBLE_EQ(f.sparkleOpacity, 0);
    EXPECT_DOUBLE_EQ(f.sparkleScale, 0.85);
    EXPECT_DOUBLE_EQ(f.glowOpacity, 0.7);
    EXPECT_DOUBLE_EQ(f.glowScale, 1.0);
    EXPECT_DOUBLE_EQ(f.statusDotScale, 1.0);
    EXPECT_DOUBLE_EQ(f.statusDotOpacity, 0.9);
    EXPECT_DOUBLE_EQ(f.progressOffsetX, 0);
    // Stops the test here on a wrong count, since the lines below index three entries.
    ASSERT_EQ(f.taglines.size(), 3u);
    EXPECT_DOUBLE_EQ(f.taglines[0].opacity, 1);
    EXPECT_DOUBLE_EQ(f.taglines[1].opacity, 0);
    EXPECT_DOUBLE_EQ(f.taglines[2].opacity, 0);
  }
}

TEST(SplashAnimationTest, TaglinesTakeTurnsInTheirSlots) {
  struct Case {
    const char* name;
    OrlendoSplashConfig config;
    double t;
    std::vector<SplashTaglineFrame> expected;
  };
  const auto phone = OrlendoSplashConfig::iosClient();  // three lines, 0.8 s each
  // Each line fades in over the first 12% of its slot and out over the last 18%, moving from 9
  // below to 9 above. At 0.79 s the first slot has 1.25% left, so opacity is 0.0125 / 0.18 = 0.125
  // / 1.8 and the offset is -9 * (1 - 0.0694) = -8.375. At 0.81 s the second slot is 1.25% in:
  // 0.0125 / 0.12 = 0.125 / 1.2, offset 8.0625. Lines out of turn report 0 for both.
  const Case cases[] = {
      {"first line starts low and hidden", phone, 0, {{0, 9}, {0, 0}, {0, 0}}},
      {"first line in place", phone, 0.096, {{1, 0}, {0, 0}, {0, 0}}},
      {"first line fading out above", phone, 0.79, {{0.125 / 1.8, -8.375}, {0, 0}, {0, 0}}},
      {"second line fading in from below", phone, 0.81, {{0, 0}, {0.125 / 1.2, 8.0625}, {0, 0}}},
      {"third line leaving", phone, 2.3, {{0, 0}, {0, 0}, {0.125 / 0.18, -2.75}}},
      {"cycle starts again", phone, 2.4 + 0.096, {{1, 0}, {0, 0}, {0, 0}}},
      {"two lines alternate", OrlendoSplashConfig::macClient("v"), 4.5, {{0, 0}, {1, 0}}},
      // One line never moves, also with motion on.
      {"single line at start", OrlendoSplashConfig::host("v", "s"), 0, {{1, 0}}},
      {"single line later", OrlendoSplashConfig::host("v", "s"), 8.9, {{1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = splashFrameAt(c.config, c.t, true);
    // The loop indexes both lists by the expected length, so a mismatch has to end the test first.
    ASSERT_EQ(f.taglines.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(f.taglines[i].opacity, c.expected[i].opacity, 1e-9);
      EXPECT_NEAR(f.taglines[i].offsetY, c.expected[i].offsetY, 1e-9);
    }
  }
}

// A fade of 0 is the cut used where no compositor can draw a translucent window.
TEST(SplashAnimationTest, WindowShowsForTheMinimumThenFadesOrCuts) {
  struct Case {
    const char* name;
    double since;
    double minimum;
    double fade;
    SplashWindowPhase phase;
    double opacity;
  };
  // A boundary belongs to the later phase: at 1.9 s the window is already fading though still at
  // opacity 1, and at 2.4 s it is finished. In between, 2.15 s is 0.25 s into a 0.5 s fade, so 1 -
  // 0.25 / 0.5 = 0.5. With a fade of 0 both boundaries fall together and the fading phase is
  // skipped.
  const Case cases[] = {
      {"put up", 0, 1.9, 0.5, SplashWindowPhase::showing, 1},
      {"just before the fade", 1.899, 1.9, 0.5, SplashWindowPhase::showing, 1},
      {"fade starts", 1.9, 1.9, 0.5, SplashWindowPhase::fading, 1},
      {"halfway through the fade", 2.15, 1.9, 0.5, SplashWindowPhase::fading, 0.5},
      {"fade done", 2.4, 1.9, 0.5, SplashWindowPhase::finished, 0},
      {"long after", 60, 1.9, 0.5, SplashWindowPhase::finished, 0},
      {"no minimum fades at once", 0, 0, 0.5, SplashWindowPhase::fading, 1},
      {"cut: whole until the minimum", 1.899, 1.9, 0, SplashWindowPhase::showing, 1},
      {"cut: gone at the minimum", 1.9, 1.9, 0, SplashWindowPhase::finished, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Phase and opacity come from separate calls on the same inputs, so checking them side by side
    // keeps the two in agreement.
    EXPECT_EQ(splashWindowPhaseAt(c.since, c.minimum, c.fade), c.phase);
    EXPECT_NEAR(splashWindowOpacityAt(c.since, c.minimum, c.fade), c.opacity, 1e-9);
  }
  // With the fade left out, 0.25 s past the minimum must still be fading, so the default cannot be
  // a cut.
  EXPECT_EQ(splashWindowPhaseAt(2.15, 1.9), SplashWindowPhase::fading) << "0.5 s by default";
}

}  // namespace
}  // namespace norvane
