// The stream diagnostics snapshot: stall test, summary line, receiving-state texts.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <unordered_set>

#include "transport/stream_diagnostics.h"

namespace norvane {
namespace {

// The first frame lies 10 s before the last; isStalled is tested against the last one.
StreamDiagnostics receivingSince(Date last) {
  StreamDiagnostics d;
  d.receivingState = VideoReceivingState::receiving;
  d.firstFrameReceivedAt = last.addingSeconds(-10);
  d.lastFrameReceivedAt = last;
  return d;
}

// A stream counts as stalled when it is in the receiving state, has a last frame time, and that
// frame's age is strictly greater than the threshold. An age of exactly 2 s against 2 is not
// enough, while age 0 against -0.5 is.
TEST(StreamDiagnostics, StallTest) {
  // A fixed time in whole seconds keeps the exact-threshold case exact.
  const Date now{800000000.0};
  struct Case {
    const char* what;
    VideoReceivingState state;
    std::optional<Date> last;
    double threshold;
    bool stalled;
  };
  const Case cases[] = {
      {"receiving, older than threshold", VideoReceivingState::receiving, now.addingSeconds(-3), 2,
       true},
      {"receiving, exactly threshold", VideoReceivingState::receiving, now.addingSeconds(-2), 2,
       false},
      {"receiving, newer than threshold", VideoReceivingState::receiving, now.addingSeconds(-1), 2,
       false},
      {"receiving, no frame time", VideoReceivingState::receiving, std::nullopt, 0, false},
      {"negative threshold, frame just now", VideoReceivingState::receiving, now, -0.5, true},
      {"stalled state", VideoReceivingState::stalled, now.addingSeconds(-100), 2, false},
      {"idle", VideoReceivingState::idle, now.addingSeconds(-100), 2, false},
      {"waiting for first frame", VideoReceivingState::waitingForFirstFrame,
       now.addingSeconds(-100), 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDiagnostics d;
    d.receivingState = c.state;
    d.lastFrameReceivedAt = c.last;
    EXPECT_EQ(d.isStalled(c.threshold, now), c.stalled);
  }
  // The form without a time reads the clock.
  EXPECT_TRUE(receivingSince(Date::now().addingSeconds(-60)).isStalled(30));
  EXPECT_FALSE(receivingSince(Date::now().addingSeconds(60)).isStalled(30));
}

TEST(StreamDiagnostics, SummaryText) {
  // The value is copied before setenv, which may invalidate the pointer from getenv. The flag
  // below tells an unset variable from an empty one, so the right one of the two is restored.
  const std::string savedTz = std::getenv("TZ") ? std::getenv("TZ") : "";
  const bool hadTz = std::getenv("TZ") != nullptr;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::setlocale(LC_TIME, "C");

  StreamDiagnostics fresh;
  EXPECT_EQ(fresh.summaryText(), "Sent: 0 \u00B7 Recv: 0 \u00B7 State: idle");

  StreamDiagnostics d;
  // The largest unsigned 64-bit value would print as -1 if it passed through a signed type.
  d.framesSent = 18446744073709551615ull;
  d.framesReceived = 42;
  d.receivingState = VideoReceivingState::waitingForFirstFrame;
  EXPECT_EQ(d.summaryText(),
            "Sent: 18446744073709551615 \u00B7 Recv: 42 \u00B7 State: waitingForFirstFrame");
  // 2001-01-01 + 45296.75 s = 12:34:56 UTC; the date is left out.
  d.firstFrameReceivedAt = Date{45296.75};
  // 12 * 3600 + 34 * 60 + 56 = 45296; the remaining .75 s is cut off and does not round up to :57.
  d.receivingState = VideoReceivingState::receiving;
  EXPECT_EQ(
      d.summaryText(),
      "Sent: 18446744073709551615 \u00B7 Recv: 42 \u00B7 State: receiving \u00B7 First: 12:34:56");
  // Rounding toward zero would give 00:00:00 here.
  d.firstFrameReceivedAt = Date{-0.25};  // before the reference date rounds down, not up
  EXPECT_EQ(d.summaryText().substr(d.summaryText().size() - 8), "23:59:59");

  // The zone belongs to the whole process, so later tests would inherit UTC. Keep the checks above
  // as EXPECT: a failing ASSERT would return before this point.
  if (hadTz) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(StreamDiagnostics, ReceivingStateTextsAndValueSemantics) {
  EXPECT_EQ(allCases<VideoReceivingState>(),
            (std::vector<VideoReceivingState>{
                VideoReceivingState::idle, VideoReceivingState::waitingForFirstFrame,
                VideoReceivingState::receiving, VideoReceivingState::stalled}));
  for (auto state : allCases<VideoReceivingState>()) {
    EXPECT_EQ(enumFromRawValue<VideoReceivingState>(rawValue(state)), state);
  }
  // Texts must match exactly: a capital letter, a trailing space, an empty text and an extra
  // letter are each refused.
  for (const char* text : {"Idle", "receiving ", "", "stalledd"}) {
    EXPECT_FALSE(enumFromRawValue<VideoReceivingState>(text).has_value()) << text;
  }

  const StreamDiagnostics base = receivingSince(Date{100});
  std::unordered_set<StreamDiagnostics, ValueHash> set{base};
  StreamDiagnostics changed = base;
  changed.restartCount = -1;
  EXPECT_NE(changed, base);
  // Going back to base first makes the next inequality rest on lastFrameSentAt alone.
  changed = base;
  changed.lastFrameSentAt = Date{5};
  EXPECT_NE(changed, base);
  EXPECT_TRUE(set.contains(base));
}

}  // namespace
}  // namespace norvane
