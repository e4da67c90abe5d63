/*
 * Computes the streaming profile at construction and on recomputeProfile; the setters publish
 * their value only, so callers change the inputs first and then recompute.
 */
#include "host_app/session/host_performance_state_controller.h"

#include <utility>

namespace norvane {

// profile_ must stay declared last: its initializer calls the provider member.
HostPerformanceStateController::HostPerformanceStateController(
    AppThermalState thermalState, bool lowPowerModeEnabled,
    SessionPerformancePolicyService policyService, PresetProvider preferredPresetProvider)
    : policyService_(policyService),
      preferredPresetProvider_(preferredPresetProvider ? std::move(preferredPresetProvider)
                                                       : defaultPreferredPreset),
      thermalState_(thermalState),
      lowPowerModeEnabled_(lowPowerModeEnabled),
      profile_(
          policyService_.profile(preferredPresetProvider_(), lowPowerModeEnabled, thermalState)) {}

// The provider is called even when activePreset is set, because value_or evaluates its argument
// first.
void HostPerformanceStateController::recomputeProfile() {
  const StreamQualityPreset preferred = activePreset.value_or(preferredPresetProvider_());
  profile_.set(policyService_.profile(preferred, lowPowerModeEnabled_.get(), thermalState_.get()));
}

}  // namespace norvane
