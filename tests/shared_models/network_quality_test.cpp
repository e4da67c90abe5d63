/*
 * Pins down how connection figures turn into a quality grade, and how single figures turn into
 * display text. The grading cases wrap their figures in a metrics snapshot and hand it to the
 * classifier, first with the figures deciding and then with reconnecting signals that override
 * them. The text cases compare the formatter with fixed strings and then with printf over a wider
 * range of values. A missing figure is an empty optional, which costs nothing in the grade and
 * shows as dashes in text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "shared_models/session_feature_models.h"

namespace norvane {
namespace {

// NaN fails every ordered comparison, so its cases show which way each threshold falls: latency,
// loss and frame rate take their worst penalty, while bitrate takes none.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
using Q = NetworkQuality;

// Filled by position, so the order must stay latency, loss, frame rate, bitrate; the types are
// alike and a swap would still compile.
struct Figures {
  std::optional<double> latency;
  std::optional<double> loss;
  std::optional<double> fps;
  std::optional<double> kbps;
};

// Defaults to a connected state so that nothing but the figures affects the grade.
SessionMetricsSnapshot snapshot(Figures f, ConnectionState state = ConnectionState::connected) {
  SessionMetricsSnapshot s;
  s.latencyMs = f.latency;
  s.packetLossPercent = f.loss;
  s.framesPerSecond = f.fps;
  s.bitrateKbps = f.kbps;
  s.connectionState = state;
  return s;
}

TEST(NetworkQualityIndicatorService, ScoresEachBoundExactlyAsWritten) {
  struct Case {
    const char* name;
    Figures figures;
    Q expected;
  };
  // Each figure alone puts the score at its own penalty: 0 excellent, 1-2 good, 3 fair.
  const Case cases[] = {
      {"no figures", {}, Q::excellent},
      {"latency 69.9", {69.9, {}, {}, {}}, Q::excellent},
      {"latency 70", {70, {}, {}, {}}, Q::good},
      {"latency 129.99", {129.99, {}, {}, {}}, Q::good},
      {"latency 130", {130, {}, {}, {}}, Q::good},
      {"latency 220", {220, {}, {}, {}}, Q::fair},
      {"latency NaN", {kNotANumber, {}, {}, {}}, Q::fair},
      {"loss 0.749", {{}, 0.749, {}, {}}, Q::excellent},
      {"loss 0.75", {{}, 0.75, {}, {}}, Q::good},
      {"loss 2.0", {{}, 2.0, {}, {}}, Q::good},
      {"loss 5.0", {{}, 5.0, {}, {}}, Q::fair},
      {"loss NaN", {{}, kNotANumber, {}, {}}, Q::fair},
      {"fps 26", {{}, {}, 26, {}}, Q::excellent},
      {"fps 25.99", {{}, {}, 25.99, {}}, Q::good},
      {"fps 18", {{}, {}, 18, {}}, Q::good},
      {"fps 10", {{}, {}, 10, {}}, Q::good},
      {"fps 9.99", {{}, {}, 9.99, {}}, Q::fair},
      {"fps NaN", {{}, {}, kNotANumber, {}}, Q::fair},
      {"bitrate 1199", {{}, {}, {}, 1199}, Q::good},
      {"bitrate 1200", {{}, {}, {}, 1200}, Q::excellent},
      {"bitrate NaN", {{}, {}, {}, kNotANumber}, Q::excellent},
      {"2 + 2 + 0 + 0 = 4", {130, 2.0, 30, 5000}, Q::fair},
      {"2 + 2 + 0 + 1 = 5", {130, 2.0, 30, 1199}, Q::poor},
      {"1 + 1 + 1 + 0 = 3", {70, 0.75, 18, 5000}, Q::fair},
      {"every figure at its worst", {500, 50, 1, 10}, Q::poor},
  };
  const NetworkQualityIndicatorService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // False keeps the reconnecting override out, so the sum decides: 500 ms, 50 % loss, 1 fps and
    // 10 kbps give 3 + 3 + 3 + 1 = 10, well past the 5 where poor begins.
    EXPECT_EQ(service.classify(snapshot(c.figures), false), c.expected);
  }
}

TEST(NetworkQualityIndicatorService, ReconnectingOutranksTheFiguresAndNoOtherStateCounts) {
  const NetworkQualityIndicatorService service;
  const NetworkQualityClassifying& classifier = service;
  const Figures perfect{10, 0, 60, 20000};
  // Either signal is enough by itself: the flag with a connected state, or the reconnecting state
  // with the flag off.
  EXPECT_EQ(classifier.classify(snapshot(perfect), true), Q::reconnecting);
  EXPECT_EQ(classifier.classify(snapshot(perfect, ConnectionState::reconnecting), false),
            Q::reconnecting);
  for (ConnectionState state : allCases<ConnectionState>()) {
    if (state == ConnectionState::reconnecting) continue;
    SCOPED_TRACE(rawValue(state));
    // With no figures the penalty is 0, so even a failed or disconnected state must grade as
    // excellent.
    EXPECT_EQ(classifier.classify(snapshot({}, state), false), Q::excellent);
  }
}

// The C library's printf in the "C" locale is the oracle the formatter must agree with.
std::string printfText(const char* format, double value) {
  // 1e300 prints 301 digits before the point, which still fits; snprintf would cut a longer text
  // silently.
  char buf[512];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

TEST(SessionStatsFormatter, TextsMatchPrintfAndMissingFiguresShowDashes) {
  const SessionStatsFormatter f;
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  };
  // The unit is chosen from the raw bitrate before rounding: 999.6 is below 1000 and reads 1000
  // kbps, while 1000 itself is divided and reads 1.0 Mbps.
  const Case cases[] = {
      {"fps 59.7", f.fpsText(59.7), "60 fps"},
      {"fps 0.5 rounds to even like printf", f.fpsText(0.5), "0 fps"},
      {"latency 42.2", f.latencyText(42.2), "42 ms"},
      {"latency negative", f.latencyText(-3), "-3 ms"},
      {"bitrate 999.4", f.bitrateText(999.4), "999 kbps"},
      {"bitrate 999.6 stays in kbps", f.bitrateText(999.6), "1000 kbps"},
      {"bitrate 1000", f.bitrateText(1000), "1.0 Mbps"},
      {"bitrate 12345", f.bitrateText(12345), "12.3 Mbps"},
      {"bitrate NaN takes the kilobit form", f.bitrateText(kNotANumber),
       printfText("%.0f kbps", kNotANumber)},
      {"loss 2.34", f.packetLossText(2.34), "2.3%"},
      {"loss 0", f.packetLossText(0), "0.0%"},
      {"fps none", f.fpsText(std::nullopt), "--"},
      {"bitrate none", f.bitrateText(std::nullopt), "--"},
      {"latency none", f.latencyText(std::nullopt), "--"},
      {"loss none", f.packetLossText(std::nullopt), "--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }

  // Values where rounding or sign is delicate: 0.25 is an exact tie that goes to the even 0.2, and
  // -0.0 keeps its minus sign.
  const double values[] = {0,     -0.0,  0.05,  0.25,   2.675, 999.5, 1049.95,  1e6,
                           -12.5, 1e300, -1e-9, 123.45, 7.5,   1e22,  HUGE_VAL, -HUGE_VAL};
  for (double v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(f.fpsText(v), printfText("%.0f fps", v));
    EXPECT_EQ(f.latencyText(v), printfText("%.0f ms", v));
    EXPECT_EQ(f.packetLossText(v), printfText("%.1f%%", v));
    EXPECT_EQ(f.bitrateText(v),
              v >= 1000 ? printfText("%.1f Mbps", v / 1000) : printfText("%.0f kbps", v));
  }
}

}  // namespace
}  // namespace norvane
