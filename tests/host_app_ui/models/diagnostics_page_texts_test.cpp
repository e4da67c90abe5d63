/*
 * Checks how a diagnostics page turns a pipeline snapshot into labelled rows, and which colour
 * roles and event limit it uses. The row tests start from one idle snapshot, set only the fields
 * they are about and compare the complete list, so an extra, missing or reordered row fails.
 * Optional values decide whether a row exists at all, while plain counters are shown even at zero,
 * except that the sent row waits for the first frame.
 */
#include "host_app_ui/models/diagnostics_page_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane {
namespace {

using Rows = std::vector<DiagnosticsRow>;

TEST(DiagnosticsPageTextsTest, EnumerationNamesReadAsOneCapitalisedWord) {
  // Each word gets a capital first letter and small letters after it, so capitals inside a name
  // are lost: HEVC becomes Hevc and bridgeActive becomes Bridgeactive. A hyphen does not start a
  // new word.
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"permissionBlocked", "Permissionblocked"},
      {"awaitingConnection", "Awaitingconnection"},
      {"bridgeActive", "Bridgeactive"},
      {"idle", "Idle"},
      {"HEVC", "Hevc"},
      {"", ""},
      // Only white space separates words.
      {"two words", "Two Words"},
      {"data-channel", "Data-channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiagnosticsPageTexts::capitalized(c.name), c.shown);
  }
  // A tab title only raises the first letter.
  EXPECT_EQ(DiagnosticsPageTexts::tabTitle("health"), "Health");
  // The capital inside the word survives here, where capitalized would give "Pipeline".
  EXPECT_EQ(DiagnosticsPageTexts::tabTitle("pipeLine"), "PipeLine");
  EXPECT_EQ(DiagnosticsPageTexts::tabTitle(""), "");
}

// Fills in the state names and leaves counters and optional fields at their defaults. The row
// tests lean on that: "0 errors" and the absent Display, Codec and Bitrate rows come from fields
// nobody set.
DiagnosticsPipelineSnapshot idleSnapshot() {
  DiagnosticsPipelineSnapshot s;
  s.captureState = "stopped";
  s.encoderState = "idle";
  s.connectionState = "idle";
  s.peerConnectionState = "new";
  s.dataChannelState = "closed";
  s.streamingPhase = "idle";
  return s;
}

TEST(DiagnosticsPageTextsTest, CaptureRowsCountFramesAndShowTheDisplayOnlyWhenSet) {
  auto s = idleSnapshot();
  s.captureState = "permissionBlocked";
  s.capturedFrames = 1234567;  // no grouping separators
  s.droppedFrames = 3;
  s.streamRestarts = 2;
  EXPECT_EQ(DiagnosticsPageTexts::captureRows(s),
            (Rows{{"State", "Permissionblocked", false},
                  {"Frames", "1234567 captured, 3 dropped", false},
                  {"Restarts", "2", true}}));
  s.currentDisplayID = "69734208";
  const auto rows = DiagnosticsPageTexts::captureRows(s);
  // Stops the test on a wrong count, so that back() is not called on an empty list.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back(), (DiagnosticsRow{"Display", "69734208", false}));
}

TEST(DiagnosticsPageTextsTest, EncoderRowsTruncateTheBitrateAndNameTheCodecInCapitals) {
  // Whether a row appears depends on the value being set, not on its size: a bitrate of 0 still
  // gives "0 kbps". The division by 1000 drops the remainder, so 999 gives 0 and 1999 gives 1.
  // Five billion does not fit in 32 bits and must still come out as 5000000.
  const struct {
    const char* name;
    std::optional<std::string> codec;
    std::optional<std::int64_t> bitrate;
    Rows tail;  // the rows after State and Frames
  } cases[] = {
      {"neither configured", std::nullopt, std::nullopt, {}},
      {"2,500,000 bps",
       "h264",
       2'500'000,
       {{"Codec", "H264", true}, {"Bitrate", "2500 kbps", true}}},
      {"999 bps", "hevc", 999, {{"Codec", "HEVC", true}, {"Bitrate", "0 kbps", true}}},
      {"1999 bps truncates", std::nullopt, 1999, {{"Bitrate", "1 kbps", true}}},
      {"zero is still configured", std::nullopt, 0, {{"Bitrate", "0 kbps", true}}},
      {"codec alone", "hevc", std::nullopt, {{"Codec", "HEVC", true}}},
      {"above 32 bits", std::nullopt, 5'000'000'000, {{"Bitrate", "5000000 kbps", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = idleSnapshot();
    s.encoderState = "encoding";
    s.encodedFrames = 120;
    s.keyframes = 2;
    s.configuredCodec = c.codec;
    s.configuredBitrate = c.bitrate;
    Rows expected{{"State", "Encoding", false}, {"Frames", "120 encoded, 2 KF, 0 errors", false}};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(DiagnosticsPageTexts::encoderRows(s), expected);
  }
}

TEST(DiagnosticsPageTextsTest, TransportRowsShowSentOnlyOnceAFrameWentOut) {
  // The frame count decides whether there is a Sent row; 4096 bytes with no frame give none. Bytes
  // are divided by 1024 and cut, so 1023 gives 0 KB and 1,048,576 gives 1024 KB. The noun stays
  // plural even for one frame.
  const struct {
    const char* name;
    std::int64_t frames, bytes;
    std::optional<std::string> sent;
  } cases[] = {
      {"nothing sent", 0, 0, std::nullopt},
      {"bytes without frames", 0, 4096, std::nullopt},
      {"one mebibyte", 30, 1'048'576, "30 frames, 1024 KB"},
      {"under a kibibyte", 30, 1023, "30 frames, 0 KB"},
      {"above 32 bits", 1, 8'589'934'592, "1 frames, 8388608 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = idleSnapshot();
    s.streamingPhase = "awaitingConnection";
    s.framesSent = c.frames;
    s.bytesSent = c.bytes;
    Rows expected{{"Connection", "Idle", false},
                  {"Peer", "New", false},
                  {"Data Channel", "Closed", false},
                  {"Bridge", "Awaitingconnection", false}};
    if (c.sent) expected.push_back({"Sent", *c.sent, false});
    EXPECT_EQ(DiagnosticsPageTexts::transportRows(s), expected);
  }
}

TEST(DiagnosticsPageTextsTest, ColourRolesAndTheEventCut) {
  EXPECT_STREQ(DiagnosticsPageTexts::severityRole("debug"), "disconnected");
  EXPECT_STREQ(DiagnosticsPageTexts::severityRole("info"), "primaryAccent");
  EXPECT_STREQ(DiagnosticsPageTexts::severityRole("warning"), "warning");
  EXPECT_STREQ(DiagnosticsPageTexts::severityRole("error"), "error");
  // Severity names are matched with their case: "Error" is not "error" and gets the same role as
  // "debug".
  EXPECT_STREQ(DiagnosticsPageTexts::severityRole("Error"), "disconnected");
  EXPECT_STREQ(DiagnosticsPageTexts::permissionsAccentRole(false), "success");
  EXPECT_STREQ(DiagnosticsPageTexts::permissionsAccentRole(true), "warning");
  // Only "granted" earns the success role below; an unknown or empty state warns just as a denied
  // one does.
  for (const char* state : {"denied", "notDetermined", "restricted", "unknown", ""})
    EXPECT_STREQ(DiagnosticsPageTexts::permissionSummaryRole(state), "warning") << state;
  EXPECT_STREQ(DiagnosticsPageTexts::permissionSummaryRole("granted"), "success");
  // Up to 20 events are shown as they are, and a longer history is cut to 20.
  EXPECT_EQ(DiagnosticsPageTexts::recentEventsShown(0), 0u);
  EXPECT_EQ(DiagnosticsPageTexts::recentEventsShown(7), 7u);
  EXPECT_EQ(DiagnosticsPageTexts::recentEventsShown(20), 20u);
  EXPECT_EQ(DiagnosticsPageTexts::recentEventsShown(100), 20u);
}

}  // namespace
}  // namespace norvane
