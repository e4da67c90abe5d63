#pragma once

#include <string>

#include "host_app/services/host_wake_readiness.h"
#include "host_app_ui/models/linux_wording.h"

namespace norvane {

// What the wake-readiness card writes and which palette role tints it, from the readiness it
// shows; the card itself only lays these out.
struct HostWakeReadinessCardTexts {
  static constexpr const char* kTitle = "Wake on LAN";
  static constexpr const char* kSubtitle = linux_wording::kWakeCardSubtitle;
  static constexpr const char* kWakeRowLabel = "Wake for network";
  static constexpr const char* kKeepAliveRowLabel = "Keep TCP alive";
  static constexpr const char* kEnableTitle = "Enable Wake";
  static constexpr const char* kRecheckTitle = "Recheck";

  // "On", "Off", "Unknown".
  static const char* stateText(HostWakeReadinessState state);
  static std::string guidance(HostWakeReadinessState wakeOnNetwork, bool sandboxed);
  // The palette role of the heading icon: "success", "warning" or "primaryAccent".
  static const char* accentRole(HostWakeReadinessState wakeOnNetwork);
  // The outcome message's role: "success" when waking is on, else "warning".
  static const char* messageRole(HostWakeReadinessState wakeOnNetwork);
};

}  // namespace norvane
