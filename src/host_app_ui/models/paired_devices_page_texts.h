#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host_app_ui/models/linux_wording.h"

namespace norvane {

// What the paired-devices page writes beyond its fixed literals: the texts that name this
// computer, the dialog button, the tile's name and the start of its fingerprint. The page only
// lays these out.
struct PairedDevicesPageTexts {
  static constexpr const char* kSubtitle = linux_wording::kPairedDevicesSubtitle;
  static constexpr const char* kRevokeMessage = linux_wording::kPairedDevicesRevokeMessage;
  static constexpr const char* kClearMessage = linux_wording::kPairedDevicesClearMessage;
  static constexpr std::size_t kFingerprintShown = 16;

  // "Revoke " followed by the client's name, quoted (quotedDisplayName).
  static std::string revokeButtonTitle(std::string_view displayName);
  // The tile's name: the client's name, quoted (quotedDisplayName).
  static std::string deviceName(std::string_view displayName);
  // The first 16 characters (code points, not bytes) of the fingerprint and "…", the ellipsis
  // even when the fingerprint is no longer than that. The tile labels it and sets it in the
  // name's weight, so that a name cannot pass off a fingerprint of its own as this one.
  static std::string fingerprintPrefix(std::string_view fingerprint);
};

}  // namespace norvane
