#pragma once

// State of a running session beyond its connection, and the performance policy over it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "shared_models/session_models.h"

namespace norvane {

enum class NetworkQuality { excellent, good, fair, poor, reconnecting };
enum class HostLockState { unlockedActiveSession, lockedOrLoginWindow };
enum class SessionControlMode { fullControl, viewOnly };
// Mildest first.
enum class AppThermalState { nominal, fair, serious, critical };
enum class SessionPerformanceThrottleReason {
  none,
  lowPower,
  thermalFair,
  thermalSerious,
  thermalCritical
};

NORVANE_STRING_ENUM(NetworkQuality, excellent, good, fair, poor, reconnecting)
NORVANE_STRING_ENUM(HostLockState, unlockedActiveSession, lockedOrLoginWindow)
NORVANE_STRING_ENUM(SessionControlMode, fullControl, viewOnly)
NORVANE_STRING_ENUM(AppThermalState, nominal, fair, serious, critical)
NORVANE_STRING_ENUM(SessionPerformanceThrottleReason, none, lowPower, thermalFair, thermalSerious,
                    thermalCritical)

std::string_view summaryText(NetworkQuality quality);
bool blocksRemoteInput(HostLockState state);
std::string_view statusLabel(HostLockState state);
bool blocksRemoteInput(SessionControlMode mode);
std::string_view title(SessionControlMode mode);
// The raw value capitalised word by word.
std::string title(AppThermalState state);
std::string_view title(SessionPerformanceThrottleReason reason);

struct SessionMetricsSnapshot {
  Date measuredAt;
  std::optional<double> framesPerSecond;
  std::optional<double> bitrateKbps;
  std::optional<double> latencyMs;
  std::optional<double> packetLossPercent;
  std::optional<std::string> codecName;
  std::optional<std::string> displayName;
  ConnectionState connectionState = ConnectionState::idle;

  bool operator==(const SessionMetricsSnapshot&) const = default;
};

struct SessionFeatureSettings {
  StreamQualityPreset preferredQualityPreset = StreamQualityPreset::balanced;
  bool showsStatsOverlay = false;
  bool lowPowerModeEnabled = false;
  bool prefersViewOnly = false;

  bool operator==(const SessionFeatureSettings&) const = default;
};

struct StreamingPerformanceProfile {
  StreamQualityPreset preferredPreset = StreamQualityPreset::balanced;
  StreamQualityPreset effectivePreset = StreamQualityPreset::balanced;
  std::int64_t targetFrameRate = 0;
  std::int64_t maxBitrateKbps = 0;
  double overlayRefreshInterval = 0;  // seconds
  SessionPerformanceThrottleReason throttleReason = SessionPerformanceThrottleReason::none;

  bool operator==(const StreamingPerformanceProfile&) const = default;
};

NORVANE_JSON_RECORD(SessionMetricsSnapshot, measuredAt, framesPerSecond, bitrateKbps, latencyMs,
                    packetLossPercent, codecName, displayName, connectionState)
NORVANE_JSON_RECORD(SessionFeatureSettings, preferredQualityPreset, showsStatsOverlay,
                    lowPowerModeEnabled, prefersViewOnly)
NORVANE_JSON_RECORD(StreamingPerformanceProfile, preferredPreset, effectivePreset, targetFrameRate,
                    maxBitrateKbps, overlayRefreshInterval, throttleReason)

// How hard the host may stream: thermal state first, then Low Power Mode. Pure; no state.
struct SessionPerformancePolicyService {
  StreamingPerformanceProfile profile(StreamQualityPreset preferredPreset, bool lowPowerModeEnabled,
                                      AppThermalState thermalState) const;

 private:
  // The earlier of the two in declaration order, i.e. the lower quality.
  static StreamQualityPreset minPreset(StreamQualityPreset preset, StreamQualityPreset ceiling);
};

// Rates a connection for a viewer. Pure; any thread.
class NetworkQualityClassifying {
 public:
  virtual ~NetworkQualityClassifying() = default;
  virtual NetworkQuality classify(const SessionMetricsSnapshot& metrics,
                                  bool isReconnecting) const = 0;
};

// A penalty score over latency, loss, frame rate and bitrate; a missing figure adds nothing, a
// NaN one fails every comparison. Never fails.
struct NetworkQualityIndicatorService : NetworkQualityClassifying {
  NetworkQuality classify(const SessionMetricsSnapshot& metrics,
                          bool isReconnecting) const override;
};

// Statistics-overlay texts of a snapshot's figures: "--" without a value, otherwise the printf
// form with a point as decimal separator whatever the process locale. Nothing is clamped.
struct SessionStatsFormatter {
  std::string fpsText(std::optional<double> framesPerSecond) const;
  std::string bitrateText(std::optional<double> kbps) const;
  std::string latencyText(std::optional<double> milliseconds) const;
  std::string packetLossText(std::optional<double> percent) const;
};

}  // namespace norvane
