#pragma once

// What the host's launch splash says of the host while it shows: what the status card says.

#include "host_app/session/session_phase.h"
#include "host_app/shell/host_status.h"
#include "host_app_ui/models/splash_config.h"

namespace norvane {

// The card's first line (hostStatus) in a pill of the card's colour, and a tagline saying that
// this computer is shared only while it is (ready, reachable by address, connecting, streaming).
// A stopped host whose first start is still under way (`launching`) is starting.
SplashStatus hostSplashStatus(SessionPhase phase, bool hasBlockers,
                              AdvertisementState advertisement, bool launching);

}  // namespace norvane
