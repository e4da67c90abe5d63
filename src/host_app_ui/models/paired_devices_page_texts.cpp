/*
 * Builds the page's device strings, quoting client names through quotedDisplayName and cutting the
 * fingerprint on a UTF-8 character boundary.
 */
#include "host_app_ui/models/paired_devices_page_texts.h"

#include "shared_protocol/quoted_display_name.h"

namespace norvane {

std::string PairedDevicesPageTexts::revokeButtonTitle(std::string_view displayName) {
  return "Revoke " + quotedDisplayName(displayName);
}

std::string PairedDevicesPageTexts::deviceName(std::string_view displayName) {
  return quotedDisplayName(displayName);
}

std::string PairedDevicesPageTexts::fingerprintPrefix(std::string_view fingerprint) {
  std::size_t end = 0;
  // Each round takes one lead byte plus its continuation bytes (10xxxxxx), so a two-byte character
  // counts once. An empty fingerprint yields just the ellipsis.
  for (std::size_t shown = 0; end < fingerprint.size() && shown < kFingerprintShown; ++shown) {
    ++end;
    // Continuation bytes belong to the code point before them.
    while (end < fingerprint.size() &&
           (static_cast<unsigned char>(fingerprint[end]) & 0xC0) == 0x80)
      ++end;
  }
  return std::string(fingerprint.substr(0, end)) + "\u2026";
}

}  // namespace norvane
