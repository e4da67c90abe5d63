/*
 * Builds the rows of the diagnostics cards from one pipeline snapshot and maps states to palette
 * roles. Each row builder starts with the rows that are always present and then appends those
 * whose reading exists, so the order of the appends is the order on the card. State names pass
 * through capitalized, which relies on the small character helpers below.
 */
#include "host_app_ui/models/diagnostics_page_texts.h"

#include <algorithm>

namespace norvane {

namespace {

// Changes ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 characters pass
// through untouched.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Words are delimited by white space only: "data-channel" stays one word.
bool isWordBreak(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string DiagnosticsPageTexts::capitalized(std::string_view enumName) {
  std::string out;
  out.reserve(enumName.size());
  // Starts true so that the first letter is raised; after each white-space character it is true
  // again, so "not ready" becomes "Not Ready".
  bool startOfWord = true;
  for (const char c : enumName) {
    out.push_back(startOfWord ? upper(c) : lower(c));
    startOfWord = isWordBreak(c);
  }
  return out;
}

std::string DiagnosticsPageTexts::tabTitle(std::string_view tab) {
  std::string out(tab);
  if (!out.empty()) out[0] = upper(out[0]);
  return out;
}

std::vector<DiagnosticsRow> DiagnosticsPageTexts::captureRows(
    const DiagnosticsPipelineSnapshot& s) {
  std::vector<DiagnosticsRow> rows{
      {"State", capitalized(s.captureState), false},
      {"Frames",
       std::to_string(s.capturedFrames) + " captured, " + std::to_string(s.droppedFrames) +
           " dropped",
       false},
      {"Restarts", std::to_string(s.streamRestarts), true},
  };
  // Tests presence, not content: an empty identifier still gets a row.
  if (s.currentDisplayID) rows.push_back({"Display", *s.currentDisplayID, false});
  return rows;
}

std::vector<DiagnosticsRow> DiagnosticsPageTexts::encoderRows(
    const DiagnosticsPipelineSnapshot& s) {
  std::vector<DiagnosticsRow> rows{
      {"State", capitalized(s.encoderState), false},
      {"Frames",
       std::to_string(s.encodedFrames) + " encoded, " + std::to_string(s.keyframes) + " KF, " +
           std::to_string(s.encodeErrors) + " errors",
       false},
  };
  if (s.configuredCodec) {
    std::string codec = *s.configuredCodec;
    // Works on a copy, since the snapshot is const; "h264" becomes "H264".
    std::transform(codec.begin(), codec.end(), codec.begin(), upper);
    rows.push_back({"Codec", codec, true});
  }
  // Integer division truncates toward zero, as the reading asks.
  if (s.configuredBitrate)
    rows.push_back({"Bitrate", std::to_string(*s.configuredBitrate / 1000) + " kbps", true});
  return rows;
}

std::vector<DiagnosticsRow> DiagnosticsPageTexts::transportRows(
    const DiagnosticsPipelineSnapshot& s) {
  std::vector<DiagnosticsRow> rows{
      {"Connection", capitalized(s.connectionState), false},
      {"Peer", capitalized(s.peerConnectionState), false},
      {"Data Channel", capitalized(s.dataChannelState), false},
      {"Bridge", capitalized(s.streamingPhase), false},
  };
  // The row is absent until a frame has been sent. Bytes are divided by 1024 and truncated, so
  // 1535 bytes read "1 KB".
  if (s.framesSent > 0)
    rows.push_back(
        {"Sent",
         std::to_string(s.framesSent) + " frames, " + std::to_string(s.bytesSent / 1024) + " KB",
         false});
  return rows;
}

const char* DiagnosticsPageTexts::permissionsAccentRole(bool hasBlockers) {
  return hasBlockers ? "warning" : "success";
}

// Only the exact spelling "granted" succeeds; any other state, unknown ones included, is shown as
// a warning.
const char* DiagnosticsPageTexts::permissionSummaryRole(std::string_view authorizationState) {
  return authorizationState == "granted" ? "success" : "warning";
}

const char* DiagnosticsPageTexts::severityRole(std::string_view severity) {
  if (severity == "info") return "primaryAccent";
  if (severity == "warning") return "warning";
  if (severity == "error") return "error";
  return "disconnected";
}

std::size_t DiagnosticsPageTexts::recentEventsShown(std::size_t loaded) {
  // The explicit type is needed because the limit is an int and min cannot deduce one type from
  // both. 7 loaded gives 7, 50 gives 20.
  return std::min<std::size_t>(loaded, kRecentEventsShown);
}

}  // namespace norvane
