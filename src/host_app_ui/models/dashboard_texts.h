#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_app/session/session_phase.h"
#include "host_app/shell/host_status.h"
#include "shared_models/session_feature_models.h"

namespace norvane {

// The Tailscale address as last looked up; `dnsName` may be absent or empty.
struct TailscaleAddress {
  std::string ipAddress;
  std::optional<std::string> dnsName;
};

// One address a client can type: "lan", "tailscale" or "ts ip", and the address with the
// signaling port.
struct ConnectAddressEntry {
  std::string label;
  std::string value;
  bool operator==(const ConnectAddressEntry&) const = default;
};

// What the dashboard writes and which palette role colours what, from the state it shows. The
// views only lay these out; colours are role names of the design system's palette ("success",
// "warning", …, and "transparent" for the frame that draws nothing).
struct DashboardTexts {
  // A ready host whose advertisement failed still takes clients at its addresses, but none finds
  // it on the network: the window and the tray panel say both, and why.
  static constexpr const char* kReachableByAddressOnly = "Reachable by address only";
  // "Not discoverable on the local network: " and `reason` ("avahi-daemon is not running"), the
  // advertiser's words for the user; without a reason the line ends at "network".
  static std::string notDiscoverableText(const std::string& reason);
  // The host is ready and its advertisement failed.
  static bool reachableByAddressOnly(SessionPhase phase, AdvertisementState advertisement);

  // Blockers first, then the phase; a ready host that could not be advertised says so.
  static std::string heroPrimaryText(
      SessionPhase phase, bool hasBlockers, const std::optional<std::string>& connectedClientName,
      AdvertisementState advertisement = AdvertisementState::stopped);
  // A failed advertisement says that the host cannot be found on the network, and why.
  static std::string statusSubtitle(SessionPhase phase, AdvertisementState advertisement,
                                    const std::string& failureReason = {});
  // A non-empty error message replaces the whole line; otherwise the computer's name (a fallback
  // when unknown), a middle dot and the subtitle.
  static std::string heroSecondaryText(SessionPhase phase, AdvertisementState advertisement,
                                       const std::string& hostName,
                                       const std::optional<std::string>& errorMessage,
                                       const std::string& failureReason = {});
  // 999 → "999 kbps", 1000 → "1 Mbps", 1500 → "1.5 Mbps"; negative values stay in kbps.
  static std::string formattedBitrate(std::int64_t kbps);
  // The light notification announcing a change: a stop, else the card's status (hostStatus).
  static std::string phaseNotificationText(
      SessionPhase phase, bool hasBlockers = false,
      AdvertisementState advertisement = AdvertisementState::stopped);
  static std::string thermalText(AppThermalState state);
  // "green", "orange" or "red".
  static const char* thermalColorRole(AppThermalState state);
  // "1 permission required", "3 permissions required".
  static std::string permissionBannerText(std::size_t blockers);
  // The dashboard's status colour: blockers win in every phase; a host reachable by address only
  // is amber.
  static const char* statusColorRole(
      SessionPhase phase, bool hasBlockers,
      AdvertisementState advertisement = AdvertisementState::stopped);
  static const char* statusColorRole(HostStatus status);
  // The window frame: idle draws nothing whatever the blockers; otherwise the card's status in
  // the frame's colours ("green", "orange", "red"), amber where the card is.
  static const char* frameColorRole(SessionPhase phase, bool hasBlockers,
                                    AdvertisementState advertisement = AdvertisementState::stopped);
  // The LAN address, the Tailscale name, the Tailscale address, as far as they exist, each
  // with the signaling port; a value already listed is left out.
  static std::vector<ConnectAddressEntry> connectAddresses(
      const std::optional<std::string>& lanAddress,
      const std::optional<TailscaleAddress>& tailscale);
  // The notice after copying an entry: "lan address copied".
  static std::string addressCopiedText(const std::string& label);
};

}  // namespace norvane
