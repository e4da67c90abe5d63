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

// The host service's rows: Screen Recording, then Accessibility when there is an accessibility
// answer (none for a sandboxed build).
std::vector<FriendlyPermissionStatus> hostFriendlyStatuses(
    PermissionAuthorizationState screenRecording, std::optional<bool> accessibilityTrusted);

}  // namespace norvane
