#pragma once

#include <optional>
#include <string>

#include "host_app_ui/models/linux_wording.h"

namespace norvane {

// What the main window's root view writes on its toolbar's appearance button and in its two
// approval alerts. A client's name is shown quoted, as one line of bounded length
// (quotedDisplayName); file names and folders are inserted verbatim; the view shows the results as
// plain text.
struct HostShellTexts {
  struct AppearanceButton {
    std::string title;
    std::string symbol;
    std::string help;
  };
  // The button offers the appearance that is not current.
  static AppearanceButton appearanceButton(bool prefersDark);

  // "Allow “<name>”?", or "Allow Client?" with no prompt pending.
  static std::string trustAlertTitle(const std::optional<std::string>& displayName);
  // "Approve pairing for “<name>”.": the fingerprint stands in a field of its own, out of reach
  // of the name.
  static std::string trustAlertMessage(const std::string& displayName);

  // "Save <file>?", or "Incoming File" with no prompt pending.
  static std::string fileAlertTitle(const std::optional<std::string>& fileName);
  static std::string fileAlertMessage(const std::string& destinationDescription);
};

}  // namespace norvane
