/*
 * Turns session state into labels, input-blocking answers, streaming limits and a network rating.
 * The performance policy weighs the preferred preset against thermal state and Low Power Mode,
 * while the quality indicator adds up penalties from whichever metrics are present. The stats
 * formatter renders single readings, with "--" for a missing one. All of it computes from its
 * arguments alone and keeps no state between calls.
 */
#include "shared_models/session_feature_models.h"

#include <cctype>
#include <charconv>

namespace norvane {

std::string_view summaryText(NetworkQuality quality) {
  switch (quality) {
    case NetworkQuality::excellent:
      return "Excellent";
    case NetworkQuality::good:
      return "Good";
    case NetworkQuality::fair:
      return "Fair";
    case NetworkQuality::poor:
      return "Poor";
    case NetworkQuality::reconnecting:
      return "Reconnecting";
  }
  // Reached only by a value outside the listed cases, which yields an empty text.
  return {};
}

bool blocksRemoteInput(HostLockState state) {
  return state == HostLockState::lockedOrLoginWindow;
}

// Tests the same state as blocksRemoteInput, so the label reads "Locked" exactly when the lock
// blocks input.
std::string_view statusLabel(HostLockState state) {
  return state == HostLockState::lockedOrLoginWindow ? "Locked" : "Unlocked";
}

// Independent of the lock-state overload: neither answer takes the other condition into account.
bool blocksRemoteInput(SessionControlMode mode) {
  return mode == SessionControlMode::viewOnly;
}

std::string_view title(SessionControlMode mode) {
  return mode == SessionControlMode::viewOnly ? "View Only" : "Full Control";
}

std::string title(AppThermalState state) {
  // Word-wise capitalisation of an ASCII raw value: first letter of each word up, the rest down.
  std::string text(rawValue(state));
  bool wordStart = true;
  for (char& c : text) {
    // The character functions are undefined for negative char values, hence the unsigned copy.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
      wordStart = false;
    } else {
      // Any other character ends a word, so "two-words" would become "Two-Words", whereas
      // "twoWords" would become "Twowords".
      wordStart = true;
    }
  }
  return text;
}

std::string_view title(SessionPerformanceThrottleReason reason) {
  switch (reason) {
    case SessionPerformanceThrottleReason::none:
      return "None";
    case SessionPerformanceThrottleReason::lowPower:
      return "Low Power Mode";
    case SessionPerformanceThrottleReason::thermalFair:
      return "Thermal Pressure";
    case SessionPerformanceThrottleReason::thermalSerious:
      return "Serious Thermal Pressure";
    case SessionPerformanceThrottleReason::thermalCritical:
      return "Critical Thermal Pressure";
  }
  return {};
}

// Returns whichever argument comes first in allCases order. It acts as a ceiling only while the
// presets are listed from lowest to highest, so reordering the enum changes the policy.
StreamQualityPreset SessionPerformancePolicyService::minPreset(StreamQualityPreset preset,
                                                               StreamQualityPreset ceiling) {
  for (StreamQualityPreset candidate : allCases<StreamQualityPreset>()) {
    if (candidate == preset || candidate == ceiling) return candidate;
  }
  return preset;
}

// The preferred preset is passed through unchanged as the first value, and the preset chosen here
// follows it. The initialisers are positional, so their order must match the profile's fields.
StreamingPerformanceProfile SessionPerformancePolicyService::profile(
    StreamQualityPreset preferredPreset, bool lowPowerModeEnabled,
    AppThermalState thermalState) const {
  using Reason = SessionPerformanceThrottleReason;
  constexpr auto performance = StreamQualityPreset::performance;
  const StreamQualityPreset capped = minPreset(preferredPreset, StreamQualityPreset::balanced);

  // Thermal pressure outranks Low Power Mode.
  switch (thermalState) {
    // Serious and critical pressure ignore the preference altogether; fair pressure only caps it
    // at balanced.
    case AppThermalState::serious:
      return {preferredPreset, performance, 18, 2500, 2.0, Reason::thermalSerious};
    case AppThermalState::critical:
      return {preferredPreset, performance, 12, 1800, 3.0, Reason::thermalCritical};
    case AppThermalState::fair:
      return {preferredPreset, capped, 24, 4000, 1.5, Reason::thermalFair};
    case AppThermalState::nominal:
      break;
  }
  // Reached only in the nominal state: with fair pressure and Low Power Mode together, the result
  // is 4000 with thermalFair, not 4500 with lowPower.
  if (lowPowerModeEnabled) return {preferredPreset, capped, 24, 4500, 1.5, Reason::lowPower};
  const bool highQuality = preferredPreset == StreamQualityPreset::quality ||
                           preferredPreset == StreamQualityPreset::ultra;
  return {preferredPreset, preferredPreset, highQuality ? 60 : 30, 50000, 1.0, Reason::none};
}

namespace {

// Comparisons are written so that NaN fails each one and falls through to the last band.
int latencyPenalty(double ms) {
  // Limits are exclusive: 69.9 costs nothing, 70 already costs 1.
  if (ms < 70) return 0;
  if (ms < 130) return 1;
  if (ms < 220) return 2;
  return 3;
}

int lossPenalty(double percent) {
  if (percent < 0.75) return 0;
  if (percent < 2.0) return 1;
  if (percent < 5.0) return 2;
  return 3;
}

int frameRatePenalty(double fps) {
  // Higher is better here, so the tests run downwards and the limits are inclusive: 26 costs
  // nothing.
  if (fps >= 26) return 0;
  if (fps >= 18) return 1;
  if (fps >= 10) return 2;
  return 3;
}

// "%.<decimals>f" of the value. to_chars rounds exactly as printf does but never reads the
// locale, which a GUI process sets from the user's environment.
std::string fixed(double value, int decimals) {
  char buf[400];  // the widest double in fixed notation has 309 integer digits
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(buf, res.ptr);
}

}  // namespace

// Reconnecting overrides every metric. Otherwise 150 ms (2), 1% loss (1), 20 fps (1) and 1000 kbps
// (1) add up to 5, which is poor.
NetworkQuality NetworkQualityIndicatorService::classify(const SessionMetricsSnapshot& metrics,
                                                        bool isReconnecting) const {
  if (isReconnecting || metrics.connectionState == ConnectionState::reconnecting) {
    return NetworkQuality::reconnecting;
  }
  int score = 0;
  // A missing metric adds nothing, so a snapshot without any of the four rates as excellent.
  if (metrics.latencyMs) score += latencyPenalty(*metrics.latencyMs);
  if (metrics.packetLossPercent) score += lossPenalty(*metrics.packetLossPercent);
  if (metrics.framesPerSecond) score += frameRatePenalty(*metrics.framesPerSecond);
  // A NaN bitrate fails this comparison and adds nothing, unlike NaN in the banded metrics, which
  // costs 3.
  if (metrics.bitrateKbps && *metrics.bitrateKbps < 1200) score += 1;

  if (score == 0) return NetworkQuality::excellent;
  if (score <= 2) return NetworkQuality::good;
  if (score <= 4) return NetworkQuality::fair;
  return NetworkQuality::poor;
}

std::string SessionStatsFormatter::fpsText(std::optional<double> framesPerSecond) const {
  return framesPerSecond ? fixed(*framesPerSecond, 0) + " fps" : "--";
}

// The switch to megabits includes 1000 itself: 1000 gives "1.0 Mbps", 4500 gives "4.5 Mbps" and
// 850 gives "850 kbps".
std::string SessionStatsFormatter::bitrateText(std::optional<double> kbps) const {
  if (!kbps) return "--";
  // NaN fails the test and takes the kilobit form.
  if (*kbps >= 1000) return fixed(*kbps / 1000, 1) + " Mbps";
  return fixed(*kbps, 0) + " kbps";
}

std::string SessionStatsFormatter::latencyText(std::optional<double> milliseconds) const {
  return milliseconds ? fixed(*milliseconds, 0) + " ms" : "--";
}

// Keeps one decimal, so that a loss of 0.4 shows as "0.4%" rather than rounding to zero.
std::string SessionStatsFormatter::packetLossText(std::optional<double> percent) const {
  return percent ? fixed(*percent, 1) + "%" : "--";
}

}  // namespace norvane
