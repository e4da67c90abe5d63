/*
 * Checks the wording of a compact dashboard and the motion of its card effects by calling static
 * functions that get every input, the time included, as an argument. No fixture or clock is
 * needed, and the tests share no state. The text tests feed in phases, blocker counts, client
 * names and version parts and compare whole strings. The effect tests pin the values at time zero
 * and at chosen moments, then sample long runs of times to find the range that each value really
 * covers.
 */
#include "host_app_ui/models/compact_dashboard_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(CompactDashboardTextsTest, TagLineAndControlsFollowThePhaseUnlessBlocked) {
  const std::optional<std::string> ipad = "Studio iPad";
  struct Case {
    const char* phase;
    int blockers;
    std::optional<std::string> client;
    const char* tag;
    const char* line;
    bool offersStart;
  };
  // A blocker overrides the phase in the tag and the line but not in the offer to start, which is
  // asked with the phase alone. Three blockers while idle give SETUP and still offer the start;
  // one blocker while streaming gives SETUP and offers none.
  const std::vector<Case> cases = {
      {"idle", 0, std::nullopt, "IDLE", "stopped", true},
      {"advertising", 0, std::nullopt, "READY", "ready", false},
      {"awaitingClient", 0, std::nullopt, "READY", "ready", false},
      {"signalingConnected", 0, std::nullopt, "CONNECTING", "connecting", false},
      {"trustPending", 0, std::nullopt, "CONNECTING", "connecting", false},
      {"negotiating", 0, std::nullopt, "CONNECTING", "connecting", false},
      {"pipelineStarting", 0, std::nullopt, "CONNECTING", "connecting", false},
      {"streaming", 0, ipad, "LIVE", "connected to \u201Cstudio ipad\u201D", false},
      {"streaming", 0, std::nullopt, "LIVE", "streaming", false},
      {"error", 0, std::nullopt, "ERROR", "error", false},
      {"streaming", 1, ipad, "SETUP", "setup required", false},
      {"idle", 3, std::nullopt, "SETUP", "setup required", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + " with " + std::to_string(c.blockers) + " blockers");
    EXPECT_EQ(CompactDashboardTexts::stateTag(c.phase, c.blockers), c.tag);
    EXPECT_EQ(CompactDashboardTexts::statusLine(c.phase, c.blockers, c.client), c.line);
    EXPECT_EQ(CompactDashboardTexts::offersStart(c.phase), c.offersStart);
  }
  // The title keeps the name's own capitals, where the status line for the same input reads
  // "studio ipad".
  EXPECT_EQ(CompactDashboardTexts::statusTitle("streaming", 0, ipad),
            "Connected to \u201CStudio iPad\u201D");
  // A client's name is shown on one line, whatever breaks it holds.
  EXPECT_EQ(CompactDashboardTexts::statusTitle("streaming", 0, "Studio\r\n\n\u2028iPad"),
            "Connected to \u201CStudio iPad\u201D");
}

// The whole line goes to lower case, the client's name too, whatever its script.
TEST(CompactDashboardTextsTest, TheStatusLineLowersEveryLetterOfTheClientsName) {
  // The curly apostrophe comes out as a straight one, so the line differs from the name by more
  // than its letter case.
  EXPECT_EQ(CompactDashboardTexts::statusLine("streaming", 0, "ÉLODIE’s iPad"),
            "connected to \u201Célodie's ipad\u201D");
  // The Japanese characters have no case and ß is already a small letter, so both must pass
  // through unchanged beside the Greek capitals.
  EXPECT_EQ(CompactDashboardTexts::statusLine("streaming", 0, "ΑΝΝΑ 東京 Straße"),
            "connected to \u201Cαννα 東京 straße\u201D");
}

TEST(CompactDashboardTextsTest, VersionLabelMarksMissingPartsWithAQuestionMark) {
  EXPECT_EQ(CompactDashboardTexts::versionLabel("1.4", "42"), "v1.4 (42)");
  EXPECT_EQ(CompactDashboardTexts::versionLabel(std::nullopt, "42"), "v? (42)");
  EXPECT_EQ(CompactDashboardTexts::versionLabel("1.4", std::nullopt), "v1.4 (?)");
  EXPECT_EQ(CompactDashboardTexts::versionLabel(std::nullopt, std::nullopt), "v? (?)");
  // Empty text counts as missing, just as nullopt does, and each part gets its own question mark.
  EXPECT_EQ(CompactDashboardTexts::versionLabel("", ""), "v? (?)");
}

TEST(CompactCardEffectsTest, LightsAtTheReferenceTime) {
  const auto e = CompactCardEffects::at(0);
  struct Expected {
    const char* name;
    CompactCardEffects::Light actual;
    double x, y, opacity;
  };
  const std::vector<Expected> lights = {
      {"glow 1", e.glow[0], -46, -2, 0.45},
      {"glow 2", e.glow[1], 102, 30, 0.34},
      {"glow 3", e.glow[2], 6, 30, 0.16},
      {"bloom 1", e.bloom[0], -30, 18 * std::sin(1.0) - 36, 0.21},
      {"bloom 2", e.bloom[1], 40, 30, 0.1},
  };
  for (const auto& l : lights) {
    SCOPED_TRACE(l.name);
    EXPECT_NEAR(l.actual.x, l.x, 1e-9);
    EXPECT_NEAR(l.actual.y, l.y, 1e-9);
    EXPECT_NEAR(l.actual.opacity, l.opacity, 1e-9);
  }
  // The same height as a plain number, 18 * 0.8415 - 36 = -20.853, so the formula in the table
  // above is not the only witness.
  EXPECT_NEAR(e.bloom[0].y, -20.85, 0.01);
  EXPECT_NEAR(e.sheenStartX, 0.15, 1e-9);
  EXPECT_NEAR(e.sheenStartY, -0.2, 1e-9);
  EXPECT_NEAR(e.sheenEndX, 0.85, 1e-9);
  EXPECT_NEAR(e.sheenEndY, 1.2, 1e-9);
}

TEST(CompactCardEffectsTest, LightsStayWithinTheirRangesOverTime) {
  struct Range {
    // The ends start inverted so that the first value added becomes both the lowest and the
    // highest.
    double lo = 1e9, hi = -1e9;
    void add(double v) { lo = std::min(lo, v), hi = std::max(hi, v); }
  };
  Range g1x, g1y, g2x, g2y, g3x, g3y, b1x, b1y, b1o, b2x, sheen;
  // Long enough for every rate to pass its extremes many times.
  for (double t = 0; t < 2000; t += 0.01) {
    const auto e = CompactCardEffects::at(t);
    g1x.add(e.glow[0].x), g1y.add(e.glow[0].y), g2x.add(e.glow[1].x), g2y.add(e.glow[1].y);
    g3x.add(e.glow[2].x), g3y.add(e.glow[2].y), b1x.add(e.bloom[0].x), b1y.add(e.bloom[0].y);
    b1o.add(e.bloom[0].opacity), b2x.add(e.bloom[1].x), sheen.add(e.sheenStartX);
  }
  struct Case {
    const char* name;
    Range range;
    double lo, hi;
  };
  // Both ends are compared, so a light that moves too little fails just like one that moves too
  // far. Glow 1 x, for example, must reach 46 to either side of the -46 it has at time zero: -92
  // and 0. Each case copies its range, so this table has to come after the sampling loop.
  for (const auto& c :
       {Case{"glow 1 x", g1x, -92, 0}, Case{"glow 1 y", g1y, -54, -2},
        Case{"glow 2 x", g2x, 2, 102}, Case{"glow 2 y", g2y, 0, 60}, Case{"glow 3 x", g3x, -17, 29},
        Case{"glow 3 y", g3y, 12, 48}, Case{"bloom 1 x", b1x, -100, 40},
        Case{"bloom 1 y", b1y, -54, -18}, Case{"bloom 1 opacity", b1o, 0.16, 0.26},
        Case{"bloom 2 x", b2x, -9, 89}, Case{"sheen start x", sheen, -0.35, 0.65}}) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.range.lo, c.lo, 0.01);
    EXPECT_NEAR(c.range.hi, c.hi, 0.01);
  }
}

TEST(CompactCardEffectsTest, BorderBreathesOnlyWhileTheGlowIsOn) {
  struct Case {
    const char* name;
    bool glow;
    double t;
    bool animated;
    double opacity;
  };
  // One breath takes 4.4 s, from 0.16 up to 0.30 and back, so 1.1 s is half way up at 0.23.
  // Without the glow the border stays at 0.16; with the glow but without animation it holds the
  // full 0.30 at that same 1.1 s.
  for (const auto& c :
       {Case{"off", false, 1.1, true, 0.16}, Case{"off, reduced motion", false, 0, false, 0.16},
        Case{"just on", true, 0, true, 0.16}, Case{"half way up", true, 1.1, true, 0.23},
        Case{"up after 2.2 s", true, 2.2, true, 0.30},
        Case{"down again after 4.4 s", true, 4.4, true, 0.16},
        Case{"on, reduced motion", true, 1.1, false, 0.30}}) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(CompactCardEffects::borderStartOpacity(c.glow, c.t, c.animated), c.opacity, 1e-9);
  }
}

TEST(CompactCardEffectsTest, ActivityBarsRiseHigherWhileActive) {
  for (bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "at rest");
    double lo = 1e9, hi = -1e9;
    // One range is gathered over all five bars: its floor is 3 in both states, and only the
    // ceiling differs.
    for (int i = 0; i < 5; ++i)
      for (double t = 0; t < 20; t += 0.05) {
        const double h = CompactCardEffects::activityBarHeight(i, t, active);
        lo = std::min(lo, h), hi = std::max(hi, h);
      }
    EXPECT_NEAR(lo, 3, 0.01);
    EXPECT_NEAR(hi, active ? 13.5 : 6.2, 0.01);
  }
  // Neighbouring bars are 0.95 rad apart on the wave: bar 1 now is where bar 0 will be 0.95/6.2 s
  // later.
  const double t = 0.4;
  EXPECT_NEAR(CompactCardEffects::activityBarHeight(1, t, true),
              CompactCardEffects::activityBarHeight(0, t + 0.95 / 6.2, true), 1e-9);
}

}  // namespace
}  // namespace norvane
