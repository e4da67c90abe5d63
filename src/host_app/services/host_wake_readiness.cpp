#include "host_app/services/host_wake_readiness.h"

namespace norvane {

// Answers unknown until the detection lands with the host services.
HostWakeReadiness HostWakeReadinessDetector::detect() {
  return {HostWakeReadinessState::unknown, HostWakeReadinessState::unknown};
}

}  // namespace norvane
