#pragma once

#include <string>

#include "host_app_ui/models/linux_wording.h"

namespace norvane {

// The texts and colour roles the permissions page and the compact dashboard derive from the
// permission rows. `blockers` is the number of required rows that are denied.
struct PermissionReadinessTexts {
  // "All required permissions granted", "1 permission missing", "3 permissions missing".
  static std::string summary(int blockers);
  // The compact dashboard's warning line: "1 permission required", "3 permissions required".
  static std::string requiredWarning(int blockers);
  // The palette role of a row's dot for an authorization state ("unknown", "notDetermined",
  // "denied", "granted", "restricted"): "disconnected", "warning" or "success". An unknown state
  // reads as "unknown".
  static const char* dotRole(const std::string& authorizationState);

  static constexpr const char* kOpenSettingsTitle = linux_wording::kPermissionsOpenSettingsTitle;
  static constexpr const char* kResetTitle = linux_wording::kPermissionsResetTitle;
  static constexpr const char* kResetBody = linux_wording::kPermissionsResetBody;
};

// The explainer sheet's texts for a host with remote input (two rows: display and input) or a
// view-only one (the second row says why there is no input).
struct PermissionExplainerTexts {
  std::string title, intro;
  std::string firstSymbol, firstTitle, firstBody;
  std::string secondSymbol, secondTitle, secondBody;
  std::string privacyHeading, privacyText;

  static PermissionExplainerTexts forHost(bool supportsRemoteInput);
};

}  // namespace norvane
