#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host_app_ui/models/linux_wording.h"

namespace norvane {

// What the paired-devices page writes beyond its fixed literals: the texts that name this
// computer, the dialog button and the tile's fingerprint line. The page only lays these out.
struct PairedDevicesPageTexts {
  static constexpr const char* kSubtitle = linux_wording::kPairedDevicesSubtitle;
  static constexpr const char* kRevokeMessage = linux_wording::kPairedDevicesRevokeMessage;
  static constexpr const char* kClearMessage = linux_wording::kPairedDevicesClearMessage;
  static constexpr std::size_t kFingerprintShown = 16;

  // "Revoke " followed by the client's name on one line (displayNameLine).
  static std::string revokeButtonTitle(std::string_view displayName);
  // The tile's name: the client's name on one line (displayNameLine).
  static std::string deviceName(std::string_view displayName);
  // "Fingerprint: " followed by the first 16 characters (code points, not bytes) and "…", the
  // ellipsis even when the fingerprint is no longer than that.
  static std::string fingerprintLine(std::string_view fingerprint);
};

}  // namespace norvane
