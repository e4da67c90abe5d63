#include "shared_models/session_feature_models.h"

#include <cctype>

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
  return {};
}

bool blocksRemoteInput(HostLockState state) {
  return state == HostLockState::lockedOrLoginWindow;
}

std::string_view statusLabel(HostLockState state) {
  return state == HostLockState::lockedOrLoginWindow ? "Locked" : "Unlocked";
}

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
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
      wordStart = false;
    } else {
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

StreamQualityPreset SessionPerformancePolicyService::minPreset(StreamQualityPreset preset,
                                                               StreamQualityPreset ceiling) {
  for (StreamQualityPreset candidate : allCases<StreamQualityPreset>()) {
    if (candidate == preset || candidate == ceiling) return candidate;
  }
  return preset;
}

StreamingPerformanceProfile SessionPerformancePolicyService::profile(
    StreamQualityPreset preferredPreset, bool lowPowerModeEnabled,
    AppThermalState thermalState) const {
  using Reason = SessionPerformanceThrottleReason;
  constexpr auto performance = StreamQualityPreset::performance;
  const StreamQualityPreset capped = minPreset(preferredPreset, StreamQualityPreset::balanced);

  // Thermal pressure outranks Low Power Mode.
  switch (thermalState) {
    case AppThermalState::serious:
      return {preferredPreset, performance, 18, 2500, 2.0, Reason::thermalSerious};
    case AppThermalState::critical:
      return {preferredPreset, performance, 12, 1800, 3.0, Reason::thermalCritical};
    case AppThermalState::fair:
      return {preferredPreset, capped, 24, 4000, 1.5, Reason::thermalFair};
    case AppThermalState::nominal:
      break;
  }
  if (lowPowerModeEnabled) return {preferredPreset, capped, 24, 4500, 1.5, Reason::lowPower};
  const bool highQuality = preferredPreset == StreamQualityPreset::quality ||
                           preferredPreset == StreamQualityPreset::ultra;
  return {preferredPreset, preferredPreset, highQuality ? 60 : 30, 50000, 1.0, Reason::none};
}

}  // namespace norvane
