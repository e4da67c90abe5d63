#pragma once

// The host's state as the user is told it. The status card, the window's frame, the notice on a
// change, the launch splash and the answers to start and restart by URL all say this one value,
// so that none of them contradicts another.

#include "discovery/bonjour_discovery_protocols.h"
#include "host_app/session/session_phase.h"
#include "json/json.h"

namespace norvane {

// The Bonjour advertisement as the dashboard names it (the details each state carries are not
// shown).
enum class AdvertisementState { starting, advertised, failed, stopped };
NORVANE_STRING_ENUM(AdvertisementState, starting, advertised, failed, stopped)

AdvertisementState advertisementState(const DiscoveryAdvertiserStatus& status);

enum class HostStatus {
  setupRequired,           // a required permission is denied, in any phase
  stopped,                 // idle
  ready,                   // listening, and advertised or about to be
  reachableByAddressOnly,  // listening, but the advertisement failed: nobody finds it
  connecting,
  streaming,
  connectionError
};
NORVANE_STRING_ENUM(HostStatus, setupRequired, stopped, ready, reachableByAddressOnly, connecting,
                    streaming, connectionError)

// Blockers first, then the phase; a ready host whose advertisement failed is reachable by address
// only.
HostStatus hostStatus(SessionPhase phase, bool hasBlockers, AdvertisementState advertisement);

// The host listens at its addresses: in every phase but stopped (idle) and failed to start
// (error). Only then are its addresses offered and its stream's figures shown.
bool takesConnections(SessionPhase phase);

}  // namespace norvane
