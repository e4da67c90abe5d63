/*
 * Builds the texts of the appearance button and the approval alerts from its arguments alone.
 */
#include "host_app_ui/models/host_shell_texts.h"

#include "shared_protocol/quoted_display_name.h"

namespace norvane {

// `prefersDark` is the current appearance, so true yields the sun and the light wording.
HostShellTexts::AppearanceButton HostShellTexts::appearanceButton(bool prefersDark) {
  if (prefersDark) return {"Use light appearance", "sun.max", "Switch to light appearance"};
  return {"Use dark appearance", "moon", "Switch to dark appearance"};
}

// Only an absent name selects the fixed title; an empty one still goes through quotedDisplayName.
std::string HostShellTexts::trustAlertTitle(const std::optional<std::string>& displayName) {
  return displayName ? "Allow " + quotedDisplayName(*displayName) + "?"
                     : std::string("Allow Client?");
}

std::string HostShellTexts::trustAlertMessage(const std::string& displayName) {
  return "Approve pairing for " + quotedDisplayName(displayName) + ".";
}

std::string HostShellTexts::fileAlertTitle(const std::optional<std::string>& fileName) {
  return fileName ? "Save " + *fileName + "?" : std::string("Incoming File");
}

// The full stop is added here, so the description should come without one.
std::string HostShellTexts::fileAlertMessage(const std::string& destinationDescription) {
  return linux_wording::kIncomingFileAlertLead + destinationDescription + ".";
}

}  // namespace norvane
