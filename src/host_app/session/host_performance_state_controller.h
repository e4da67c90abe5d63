#pragma once

#include <functional>
#include <optional>

#include "async/observable.h"
#include "shared_models/session_feature_models.h"

namespace norvane {

// The desktop's thermal state and Low Power Mode, and the streaming profile the performance
// policy derives from them. Written on the main thread only; the published values can be read
// and observed from anywhere.
class HostPerformanceStateController {
 public:
  using PresetProvider = std::function<StreamQualityPreset()>;

  HostPerformanceStateController(AppThermalState thermalState, bool lowPowerModeEnabled,
                                 SessionPerformancePolicyService policyService = {},
                                 PresetProvider preferredPresetProvider = defaultPreferredPreset);

  static StreamQualityPreset defaultPreferredPreset() { return StreamQualityPreset::balanced; }

  AppThermalState thermalState() const { return thermalState_.get(); }
  void setThermalState(AppThermalState state) { thermalState_.set(state); }
  Observable<AppThermalState>::Subscription thermalStateUpdates() {
    return thermalState_.subscribe();
  }

  bool lowPowerModeEnabled() const { return lowPowerModeEnabled_.get(); }
  void setLowPowerModeEnabled(bool enabled) { lowPowerModeEnabled_.set(enabled); }
  Observable<bool>::Subscription lowPowerModeUpdates() { return lowPowerModeEnabled_.subscribe(); }

  StreamingPerformanceProfile profile() const { return profile_.get(); }
  Observable<StreamingPerformanceProfile>::Subscription profileUpdates() {
    return profile_.subscribe();
  }

  // When set, the running stream's preset replaces the preferred one.
  std::optional<StreamQualityPreset> activePreset;

  // Assigns the profile every time, so observers hear of it even when nothing changed.
  void recomputeProfile();

 private:
  SessionPerformancePolicyService policyService_;
  PresetProvider preferredPresetProvider_;
  Observable<AppThermalState> thermalState_;
  Observable<bool> lowPowerModeEnabled_;
  Observable<StreamingPerformanceProfile> profile_;
};

}  // namespace norvane
