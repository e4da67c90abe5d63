/*
 * Reduces the session phase, blockers and advertisement to the single status shown. Blockers are
 * tested first and hide the phase, even while streaming.
 */
#include "host_app_ui/models/host_status.h"

namespace norvane {

HostStatus hostStatus(SessionPhase phase, bool hasBlockers, AdvertisementState advertisement) {
  if (hasBlockers) return HostStatus::setupRequired;
  switch (phase) {
    case SessionPhase::idle:
      return HostStatus::stopped;
    case SessionPhase::advertising:
    case SessionPhase::awaitingClient:
      // Only `failed` limits the host; any other advertisement state counts as ready. In later
      // phases the advertisement is not looked at.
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
      break;
  }
  return HostStatus::connectionError;
}

}  // namespace norvane
