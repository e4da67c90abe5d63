/*
 * Chooses the dashboard's wording and colour roles from the session phase, the blockers and the
 * advertisement state. Most of the choices first reduce these to one HostStatus through hostStatus
 * and then switch on it, which keeps title, notification and colours in agreement. Where idle must
 * win over blockers, the phase is tested before that reduction. The remaining functions format
 * plain values: bitrates, counts and the list of addresses a client can type. No state is kept
 * between calls.
 */
#include "host_app_ui/models/dashboard_texts.h"

#include <algorithm>
#include <cstdio>

#include "host_app_ui/models/linux_wording.h"
#include "shared_protocol/quoted_display_name.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

namespace {

bool isReady(SessionPhase phase) {
  return phase == SessionPhase::advertising || phase == SessionPhase::awaitingClient;
}

bool isConnecting(SessionPhase phase) {
  return phase == SessionPhase::signalingConnected || phase == SessionPhase::trustPending ||
         phase == SessionPhase::negotiating || phase == SessionPhase::pipelineStarting;
}

}  // namespace

std::string DashboardTexts::notDiscoverableText(const std::string& reason) {
  const std::string text = "Not discoverable on the local network";
  return reason.empty() ? text : text + ": " + reason;
}

// A failed advertisement counts only in the two ready phases; in any other phase this is false.
bool DashboardTexts::reachableByAddressOnly(SessionPhase phase, AdvertisementState advertisement) {
  return isReady(phase) && advertisement == AdvertisementState::failed;
}

std::string DashboardTexts::heroPrimaryText(SessionPhase phase, bool hasBlockers,
                                            const std::optional<std::string>& connectedClientName,
                                            AdvertisementState advertisement) {
  switch (hostStatus(phase, hasBlockers, advertisement)) {
    case HostStatus::setupRequired:
      return "Setup required";
    case HostStatus::stopped:
      return "Stopped";
    case HostStatus::ready:
      return "Ready for connections";
    case HostStatus::reachableByAddressOnly:
      return kReachableByAddressOnly;
    case HostStatus::connecting:
      return "Connecting\u2026";
    case HostStatus::streaming:
      return connectedClientName ? "Streaming to " + quotedDisplayName(*connectedClientName)
                                 : "Streaming";
    // The switch has no default, so a compiler can warn when a status is added. This case leaves
    // the switch for the return below, which also gives a result for a value outside the
    // enumeration.
    case HostStatus::connectionError:
      break;
  }
  return "Connection error";
}

// Blockers are not an input here, so the subtitle follows the phase even while the title asks for
// setup.
std::string DashboardTexts::statusSubtitle(SessionPhase phase, AdvertisementState advertisement,
                                           const std::string& failureReason) {
  if (phase == SessionPhase::idle) return "runtime not started";
  if (isReady(phase)) {
    // The advertisement state decides the text only for a ready host; later phases ignore it, so a
    // failed advertisement no longer shows once a client is connecting.
    switch (advertisement) {
      case AdvertisementState::starting:
        return "Starting";
      case AdvertisementState::advertised:
        return "Advertised";
      case AdvertisementState::failed:
        return notDiscoverableText(failureReason);
      case AdvertisementState::stopped:
        return "Stopped";
    }
  }
  if (isConnecting(phase)) return "establishing secure session";
  if (phase == SessionPhase::streaming) return "session active";
  // Reached by whatever phase none of the checks above matched.
  return "check settings \u00B7 restart to retry";
}

std::string DashboardTexts::heroSecondaryText(SessionPhase phase, AdvertisementState advertisement,
                                              const std::string& hostName,
                                              const std::optional<std::string>& errorMessage,
                                              const std::string& failureReason) {
  // An empty message counts as no error; otherwise it would blank the line and hide the host's
  // name.
  if (errorMessage && !errorMessage->empty()) return *errorMessage;
  const std::string name =
      hostName.empty() ? std::string(linux_wording::kDashboardComputerNameFallback) : hostName;
  return name + " \u00B7 " + statusSubtitle(phase, advertisement, failureReason);
}

std::string DashboardTexts::formattedBitrate(std::int64_t kbps) {
  // This test also catches zero and negative values, so the divisions below only see 1000 or more.
  if (kbps < 1000) return std::to_string(kbps) + " kbps";
  // Whole megabits are printed without a decimal: 2000 gives "2 Mbps".
  if (kbps % 1000 == 0) return std::to_string(kbps / 1000) + " Mbps";
  char text[48];
  // Rounded to one decimal, so 1234 gives "1.2 Mbps" and 1999 gives "2.0 Mbps". The buffer has
  // room for the largest 64-bit input, which has 16 digits before the point.
  std::snprintf(text, sizeof text, "%.1f Mbps", static_cast<double>(kbps) / 1000.0);
  return text;
}

std::string DashboardTexts::phaseNotificationText(SessionPhase phase, bool hasBlockers,
                                                  AdvertisementState advertisement) {
  // Tested before hostStatus so that stopping a host with blockers is announced as a stop and not
  // as a setup notice.
  if (phase == SessionPhase::idle) return "Host session stopped";
  switch (hostStatus(phase, hasBlockers, advertisement)) {
    case HostStatus::setupRequired:
      return "Setup required before streaming";
    case HostStatus::stopped:
      return "Host session stopped";
    case HostStatus::ready:
      return "Host is ready for connection";
    case HostStatus::reachableByAddressOnly:
      return "Host is reachable by address only";
    case HostStatus::connecting:
      return "Negotiating secure session";
    case HostStatus::streaming:
      return "Live session started";
    case HostStatus::connectionError:
      break;
  }
  return "Connection issue detected";
}

std::string DashboardTexts::thermalText(AppThermalState state) {
  return title(state);
}

const char* DashboardTexts::thermalColorRole(AppThermalState state) {
  switch (state) {
    case AppThermalState::nominal:
    case AppThermalState::fair:
      return "green";
    case AppThermalState::serious:
      return "orange";
    case AppThermalState::critical:
      break;
  }
  return "red";
}

std::string DashboardTexts::permissionBannerText(std::size_t blockers) {
  // Only exactly one is singular; zero reads "0 permissions required".
  return std::to_string(blockers) + " permission" + (blockers == 1 ? "" : "s") + " required";
}

const char* DashboardTexts::statusColorRole(SessionPhase phase, bool hasBlockers,
                                            AdvertisementState advertisement) {
  // Delegates to the overload below, so callers holding a HostStatus and callers holding its
  // inputs get the same colour.
  return statusColorRole(hostStatus(phase, hasBlockers, advertisement));
}

const char* DashboardTexts::statusColorRole(HostStatus status) {
  switch (status) {
    case HostStatus::setupRequired:
    case HostStatus::reachableByAddressOnly:
      return "warning";
    case HostStatus::ready:
      return "success";
    case HostStatus::streaming:
      return "primaryAccent";
    case HostStatus::connectionError:
      return "error";
    case HostStatus::stopped:
    case HostStatus::connecting:
      break;
  }
  return "disconnected";
}

const char* DashboardTexts::frameColorRole(SessionPhase phase, bool hasBlockers,
                                           AdvertisementState advertisement) {
  // Must come before the switch: with blockers present, an idle host could otherwise get a
  // coloured frame.
  if (phase == SessionPhase::idle) return "transparent";
  switch (hostStatus(phase, hasBlockers, advertisement)) {
    case HostStatus::setupRequired:
    case HostStatus::reachableByAddressOnly:
    // Connecting is orange on the frame, while statusColorRole gives it the neutral
    // "disconnected"; the two mappings differ on purpose of place, so change them separately.
    case HostStatus::connecting:
      return "orange";
    case HostStatus::connectionError:
      return "red";
    case HostStatus::stopped:
    case HostStatus::ready:
    case HostStatus::streaming:
      break;
  }
  return "green";
}

// The order of the candidates matters twice: it is the order shown, and it decides which label
// survives when two values are equal.
std::vector<ConnectAddressEntry> DashboardTexts::connectAddresses(
    const std::optional<std::string>& lanAddress,
    const std::optional<TailscaleAddress>& tailscale) {
  const std::string port = ":" + std::to_string(QuellbrookConstants::defaultSignalingPort);
  std::vector<ConnectAddressEntry> candidates;
  if (lanAddress) candidates.push_back({"lan", *lanAddress + port});
  if (tailscale) {
    const auto& name = tailscale->dnsName;
    if (name && !name->empty()) candidates.push_back({"tailscale", *name + port});
    // Beside a name, the IP needs its own label, "ts ip"; when there is no name it takes
    // "tailscale" itself.
    candidates.push_back({name ? "ts ip" : "tailscale", tailscale->ipAddress + port});
  }
  std::vector<ConnectAddressEntry> kept;
  // Keeps the first of equal values, compared with the port included. If the LAN address equals
  // the Tailscale address, only the "lan" entry stays. With at most three candidates a linear
  // search is enough.
  for (auto& entry : candidates) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const ConnectAddressEntry& e) {
      return e.value == entry.value;
    });
    // The entry is moved only after the comparison has read it, and candidates is not used again
    // after the loop.
    if (!seen) kept.push_back(std::move(entry));
  }
  return kept;
}

std::string DashboardTexts::addressCopiedText(const std::string& label) {
  return label + " address copied";
}

}  // namespace norvane
