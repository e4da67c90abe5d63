#pragma once

#include <string>
#include <vector>

#include "shared_models/session_models.h"

namespace norvane {

// One row of the permissions page.
struct FriendlyPermissionStatus {
  PermissionKind kind = PermissionKind::screenRecording;
  std::string title;
  std::string summary;
  std::string helperText;
  PermissionAuthorizationState authorizationState = PermissionAuthorizationState::unknown;
  bool isRequired = false;
  std::string settingsButtonTitle;

  PermissionKind id() const { return kind; }
  bool isGranted() const { return authorizationState == PermissionAuthorizationState::granted; }

  bool operator==(const FriendlyPermissionStatus&) const = default;
};

std::size_t hashValue(const FriendlyPermissionStatus& value) noexcept;

// The generic rows: one per state, in order, every one required, "Open Settings".
std::vector<FriendlyPermissionStatus> defaultFriendlyStatuses(
    const std::vector<PermissionState>& states);

// What the host needs from this computer, named as the local user reads it everywhere (the
// windows, the event log, the system log): the X server letting the host read the display, and
// the server's XTest extension for input. Texts for a client keep their own words.
inline constexpr const char* kDisplayAccessTitle = "Display access (X server)";
inline constexpr const char* kXTestInputTitle = "XTest input";

// The host service's rows: display access, then XTest input when there is an accessibility
// answer (none for a sandboxed build). XTest input missing from a display that answers reads as
// not available there, with no settings button: nothing the user approves can fix it.
std::vector<FriendlyPermissionStatus> hostFriendlyStatuses(
    PermissionAuthorizationState screenRecording, std::optional<bool> accessibilityTrusted,
    bool inputExtensionMissing = false);

}  // namespace norvane
