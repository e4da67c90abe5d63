/*
 * Checks the texts and numbers of the trust prompt without a running clock: the deadline and the
 * current time are both passed in, as milliseconds. The countdown keeps the signed seconds left
 * apart from the shown ones, which stop at zero, and derives the urgent flag and the text from
 * them. The fingerprint and request lines are built separately from strings.
 */
#include "host_app_ui/models/trust_prompt_countdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(TrustPromptCountdownTest, RoundsUpClampsAtZeroAndTurnsRedAtFiveSeconds) {
  // A double holds whole milliseconds of this size exactly, so adding a single one still counts.
  constexpr double kNow = 1'765'000'000'000.0;  // a real epoch time in ms, as the banner gets
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double deadline, now;
    long long secondsLeft, shown;
    bool urgent;
    const char* text;
  };
  // Seconds are rounded up before the red limit of 5 is applied: 5,200 ms gives 6 and is not
  // urgent, 4,010 ms gives 5 and is. Rounding up also works below zero, so -3,500 ms gives -3,
  // shown as 0. A time that is not a number counts as none left.
  const std::vector<Case> cases = {
      {"a full minute", kNow + 60'000, kNow, 60, 60, false, "Auto-rejects in 60s"},
      {"5.2 s rounds up to 6", kNow + 5'200, kNow, 6, 6, false, "Auto-rejects in 6s"},
      {"6 s exactly", kNow + 6'000, kNow, 6, 6, false, "Auto-rejects in 6s"},
      {"5 s exactly is red", kNow + 5'000, kNow, 5, 5, true, "Auto-rejects in 5s"},
      {"4.01 s rounds up to 5, red", kNow + 4'010, kNow, 5, 5, true, "Auto-rejects in 5s"},
      {"a millisecond left", kNow + 1, kNow, 1, 1, true, "Auto-rejects in 1s"},
      {"at the deadline", kNow, kNow, 0, 0, true, "Auto-rejects in 0s"},
      {"3.5 s past", kNow - 3'500, kNow, -3, 0, true, "Auto-rejects in 0s"},
      {"an epoch-zero deadline", 0, kNow, -1'765'000'000, 0, true, "Auto-rejects in 0s"},
      {"no clock yet", kNow, nan, 0, 0, true, "Auto-rejects in 0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto countdown = TrustPromptCountdown::at(c.deadline, c.now);
    EXPECT_EQ(countdown.secondsLeft, c.secondsLeft);
    EXPECT_EQ(countdown.shownSeconds, c.shown);
    EXPECT_EQ(countdown.urgent, c.urgent);
    EXPECT_EQ(countdown.text, c.text);
  }
}

TEST(TrustPromptCountdownTest, ADeadlineBeyondAnyCountStaysDefined) {
  // A corrupt deadline must not overflow the conversion to whole seconds.
  const auto far = TrustPromptCountdown::at(1e300, 0);
  // Converting a double beyond the range of long long is undefined, and 1e300 ms is far beyond it.
  // Only the sign and the urgency are pinned, not the capped count.
  EXPECT_GT(far.shownSeconds, 0);
  EXPECT_FALSE(far.urgent);
  const auto past = TrustPromptCountdown::at(-1e300, 0);
  EXPECT_EQ(past.shownSeconds, 0);
  EXPECT_TRUE(past.urgent);
}

TEST(TrustPromptCountdownTest, FingerprintLineShowsTheLastTwelveCharacters) {
  const std::string full = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string fingerprint, line;
  };
  // Thirteen characters lose just the leading f; twelve or fewer appear whole, and an empty
  // fingerprint leaves the lead-in alone.
  const std::vector<Case> cases = {
      {"64 characters", full,
       "Fingerprint ends \u2026"
       "456789abcdef"},
      {"13 characters", "f0123456789ab",
       "Fingerprint ends \u2026"
       "0123456789ab"},
      {"exactly 12", "0123456789ab",
       "Fingerprint ends \u2026"
       "0123456789ab"},
      {"8 characters, whole", "deadbeef",
       "Fingerprint ends \u2026"
       "deadbeef"},
      {"empty", "", "Fingerprint ends \u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trustPromptFingerprintLine(c.fingerprint), c.line);
  }
}

// Markup in a name stays as typed, without escaping. Line breaks and the right-to-left override
// between two words collapse into one space, and a trailing break disappears.
TEST(TrustPromptCountdownTest, RequestLineNamesTheClientAndThisComputer) {
  EXPECT_EQ(trustPromptRequestLine("Studio iPad"),
            "\u201CStudio iPad\u201D wants to control this computer");
  EXPECT_EQ(trustPromptRequestLine("<b>x</b>"),
            "\u201C<b>x</b>\u201D wants to control this computer");
  // A name cannot add lines of its own to the banner.
  EXPECT_EQ(trustPromptRequestLine("Studio\n\n\u202eiPad\n"),
            "\u201CStudio iPad\u201D wants to control this computer");
}

}  // namespace
}  // namespace norvane
