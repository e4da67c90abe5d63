#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_app_ui/models/linux_wording.h"

namespace norvane {

// The pipeline readings the diagnostics page shows, as the application hands them over
// (enumerations by case name); absent optionals remove their rows.
struct DiagnosticsPipelineSnapshot {
  std::string captureState;
  std::int64_t capturedFrames = 0, droppedFrames = 0, streamRestarts = 0;
  std::optional<std::string> currentDisplayID;
  std::string encoderState;
  std::int64_t encodedFrames = 0, keyframes = 0, encodeErrors = 0;
  std::optional<std::string> configuredCodec;
  std::optional<std::int64_t> configuredBitrate;  // bits per second
  std::string connectionState, peerConnectionState, dataChannelState;
  std::string streamingPhase;
  std::int64_t framesSent = 0, bytesSent = 0;
};

// One label-and-value row of a card; no row on the page is copyable.
struct DiagnosticsRow {
  std::string label;
  std::string value;
  bool monospaced = false;

  bool operator==(const DiagnosticsRow&) const = default;
};

// What the diagnostics page writes: its cards' rows, the enumeration spelling, the colour roles
// and the cut of the event list. The page only lays these out.
struct DiagnosticsPageTexts {
  static constexpr const char* kEncoderSubtitle = linux_wording::kDiagnosticsEncoderSubtitle;
  // Our peer transport is the WebRTC-style session manager, so the name stays.
  static constexpr const char* kTransportSubtitle =
      "WebRTC connection state and stream bridge readiness.";
  static constexpr int kRecentEventsShown = 20;

  // Word capitalisation: each word's first letter upper case, every other letter lower case, so
  // a camel-case name reads as one word ("permissionBlocked" -> "Permissionblocked").
  static std::string capitalized(std::string_view enumName);
  // A tab's title: the case name with only its first letter upper-cased ("health" -> "Health").
  static std::string tabTitle(std::string_view tab);

  static std::vector<DiagnosticsRow> captureRows(const DiagnosticsPipelineSnapshot& s);
  static std::vector<DiagnosticsRow> encoderRows(const DiagnosticsPipelineSnapshot& s);
  static std::vector<DiagnosticsRow> transportRows(const DiagnosticsPipelineSnapshot& s);

  // Palette roles: the Permissions card's accent, a permission's summary, an event's dot.
  static const char* permissionsAccentRole(bool hasBlockers);
  static const char* permissionSummaryRole(std::string_view authorizationState);
  // "debug" -> "disconnected", "info" -> "primaryAccent", "warning", "error"; an unknown
  // severity is drawn as debug.
  static const char* severityRole(std::string_view severity);

  // How many of `loaded` entries (newest first) the Recent Events card lists.
  static std::size_t recentEventsShown(std::size_t loaded);
};

}  // namespace norvane
