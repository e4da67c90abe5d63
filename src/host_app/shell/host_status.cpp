/*
 * Reduces the discovery status and the session phase to the few values the user is told.
 * advertisementState() drops the details of the discovery variant, and hostStatus() weighs its
 * result together with the phase and the blockers. The functions keep no state, so equal inputs
 * give equal answers.
 */
#include "host_app/shell/host_status.h"

#include <variant>

namespace norvane {

AdvertisementState advertisementState(const DiscoveryAdvertiserStatus& status) {
  // One overload for each alternative and no catch-all, so an alternative added to the variant
  // stops compiling here until it is mapped.
  struct {
    AdvertisementState operator()(const DiscoveryAdvertiserStatus::Stopped&) const {
      return AdvertisementState::stopped;
    }
    AdvertisementState operator()(const DiscoveryAdvertiserStatus::Starting&) const {
      return AdvertisementState::starting;
    }
    AdvertisementState operator()(const DiscoveryAdvertiserStatus::Advertised&) const {
      return AdvertisementState::advertised;
    }
    AdvertisementState operator()(const DiscoveryAdvertiserStatus::Failed&) const {
      return AdvertisementState::failed;
    }
  } visitor;
  return std::visit(visitor, status.value);
}

HostStatus hostStatus(SessionPhase phase, bool hasBlockers, AdvertisementState advertisement) {
  if (hasBlockers) return HostStatus::setupRequired;
  switch (phase) {
    case SessionPhase::idle:
      return HostStatus::stopped;
    case SessionPhase::advertising:
    case SessionPhase::awaitingClient:
      // Only a failed advertisement changes the answer; starting and stopped still give ready.
      return advertisement == AdvertisementState::failed ? HostStatus::reachableByAddressOnly
                                                         : HostStatus::ready;
    case SessionPhase::signalingConnected:
    case SessionPhase::trustPending:
    case SessionPhase::negotiating:
    case SessionPhase::pipelineStarting:
      return HostStatus::connecting;
    case SessionPhase::streaming:
      return HostStatus::streaming;
    case SessionPhase::error:
      // Leaves the switch to share the final return with a value outside the enumerators.
      break;
  }
  return HostStatus::connectionError;
}

bool takesConnections(SessionPhase phase) {
  return phase != SessionPhase::idle && phase != SessionPhase::error;
}

}  // namespace norvane
