/*
 * Builds the record a host publishes about itself on the local network and asks the shared
 * advertiser to publish or withdraw it. The two public start calls first query the advertiser's
 * status; where that calls for a start, they go through start(), which looks up the MAC address
 * and builds the metadata afresh. No advertising state is kept here, so the advertiser's answer
 * decides each time.
 */
#include "host_app/shell/host_advertising_controller.h"

#include <fstream>
#include <sstream>
#include <variant>

#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

namespace {

// Exactly 64 characters of 0-9 and a-f pass; an empty string fails on length, and a single
// uppercase digit is enough for a refusal.
bool isLowercaseHexFingerprint(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

HostAdvertisingController::HostAdvertisingController(
    HostIdentity hostIdentity, std::shared_ptr<HostDiscoveryAdvertiserProtocol> advertiser)
    : hostIdentity_(std::move(hostIdentity)), advertiser_(std::move(advertiser)) {}

HostAdvertisementMetadata HostAdvertisingController::metadata(
    const HostIdentity& identity, HostAvailabilityState availability,
    std::optional<std::string> macAddress) {
  HostAdvertisementMetadata m;
  m.protocolVersion = 1;
  m.hostID = identity.id;
  m.displayName = identity.displayName;
  m.appVersion = identity.appVersion;
  m.signalingPort = QuellbrookConstants::defaultSignalingPort;
  m.capabilities = HostCapabilityFlags::supportsHEVC.unionWith(HostCapabilityFlags::supportsH264)
                       .unionWith(HostCapabilityFlags::supportsMultiDisplay)
                       .unionWith(HostCapabilityFlags::supportsMacClient);
  m.supportedCodecs = {"hevc", "h264"};
  m.availability = availability;
  m.publicKeyFingerprint = identity.publicKeyFingerprint;
  // The TLS port is set only beside a well-formed fingerprint; with any other value the rest of
  // the record is still filled in.
  if (isLowercaseHexFingerprint(identity.publicKeyFingerprint)) {
    m.secureTLSPort = QuellbrookConstants::defaultTLSSignalingPort;
  }
  m.macAddress = std::move(macAddress);
  return m;
}

std::optional<std::string> HostAdvertisingController::primaryInterfaceMacAddress() {
  // /proc/net/route: the interface whose destination is 00000000 carries the default route.
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string interface, destination;
    if (!(fields >> interface >> destination) || destination != "00000000") continue;
    std::ifstream address("/sys/class/net/" + interface + "/address");
    std::string mac;
    // An interface without a readable address, or with an all-zero one, does not end the search:
    // the next default route is tried. Among several usable rows the first listed wins, as the
    // metric column is not read.
    if (address >> mac && !mac.empty() && mac != "00:00:00:00:00:00") return mac;
  }
  return std::nullopt;
}

asio::awaitable<void> HostAdvertisingController::start() {
  const auto m =
      metadata(hostIdentity_, HostAvailabilityState::available, primaryInterfaceMacAddress());
  const std::string type(QuellbrookConstants::bonjourServiceType);
  const std::string domain = "local.";
  co_await advertiser_->startAdvertising(type, domain, m);
}

asio::awaitable<void> HostAdvertisingController::startIfNeeded() {
  const auto status = co_await advertiser_->currentStatus();
  if (std::holds_alternative<DiscoveryAdvertiserStatus::Stopped>(status.value)) co_await start();
}

asio::awaitable<void> HostAdvertisingController::ensureAdvertising() {
  const auto status = co_await advertiser_->currentStatus();
  // Any status other than these two leads to a start, whereas startIfNeeded acts on Stopped alone.
  if (std::holds_alternative<DiscoveryAdvertiserStatus::Advertised>(status.value) ||
      std::holds_alternative<DiscoveryAdvertiserStatus::Starting>(status.value)) {
    co_return;
  }
  co_await start();
}

asio::awaitable<void> HostAdvertisingController::stop() {
  co_await advertiser_->stopAdvertising();
}

}  // namespace norvane
