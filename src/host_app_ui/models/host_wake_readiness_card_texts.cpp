/*
 * Maps the wake readiness to the card's texts and palette roles, each method working from its
 * arguments alone. Unknown is handled differently by each: a text of its own, the guidance for
 * off, a neutral heading and a warning message.
 */
#include "host_app_ui/models/host_wake_readiness_card_texts.h"

namespace norvane {

const char* HostWakeReadinessCardTexts::stateText(HostWakeReadinessState state) {
  switch (state) {
    case HostWakeReadinessState::enabled:
      return "On";
    case HostWakeReadinessState::disabled:
      return "Off";
    case HostWakeReadinessState::unknown:
      break;
  }
  return "Unknown";
}

std::string HostWakeReadinessCardTexts::guidance(HostWakeReadinessState wakeOnNetwork,
                                                 bool sandboxed) {
  // The lead-ins end with a space, ahead of the note.
  if (wakeOnNetwork == HostWakeReadinessState::enabled)
    return std::string(linux_wording::kWakeGuidanceEnabled) + " " +
           linux_wording::kWakeGuidanceNetworkNote;
  // Reached for off and unknown alike; `sandboxed` matters only here. The std::string comes first
  // so that + joins text.
  return std::string(sandboxed ? linux_wording::kWakeGuidanceManualLeadIn
                               : linux_wording::kWakeGuidanceOffLeadIn) +
         linux_wording::kWakeGuidanceNetworkNote;
}

const char* HostWakeReadinessCardTexts::accentRole(HostWakeReadinessState wakeOnNetwork) {
  switch (wakeOnNetwork) {
    case HostWakeReadinessState::enabled:
      return "success";
    case HostWakeReadinessState::disabled:
      return "warning";
    case HostWakeReadinessState::unknown:
      break;
  }
  // Unknown lands here: the icon warns only when waking is known to be off.
  return "primaryAccent";
}

const char* HostWakeReadinessCardTexts::messageRole(HostWakeReadinessState wakeOnNetwork) {
  // Unlike the icon, an unknown state counts as a warning here.
  return wakeOnNetwork == HostWakeReadinessState::enabled ? "success" : "warning";
}

}  // namespace norvane
