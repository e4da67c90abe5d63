/*
 * Registers the host with a Bonjour advertiser and registers it again when an advertised fact
 * changes. The update methods store a new fact first and then call restart(), so that metadata(),
 * which advertise() calls for each registration, picks it up. Status comes back by another path:
 * followEvents() reads the advertiser's event stream and apply() copies each event into the
 * observables. The event task must therefore be running for a successful registration to show,
 * which is why startIfNeeded() and ensureAdvertising() begin by starting it.
 */
#include "host_app/shell/discovery_advertiser_view_model.h"

#include <exception>
#include <utility>
#include <variant>

#include "async/executors.h"
#include "async/invoke_on.h"
#include "permissions/trusted_peer_store.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

namespace {

// Three states become an optional: unknown gives an empty value rather than false, so a check that
// could not tell is not advertised as a disabled wake.
std::optional<bool> wakeOnNetworkValue(HostWakeReadinessState state) {
  switch (state) {
    case HostWakeReadinessState::enabled:
      return true;
    case HostWakeReadinessState::disabled:
      return false;
    case HostWakeReadinessState::unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace

DiscoveryAdvertiserViewModel::DiscoveryAdvertiserViewModel(
    HostIdentity hostIdentity, std::shared_ptr<HostDiscoveryAdvertiserProtocol> advertiser,
    DiscoveryAdvertiserViewModelDependencies dependencies)
    : hostIdentity_(std::move(hostIdentity)),
      advertiser_(std::move(advertiser)),
      dependencies_(std::move(dependencies)) {}

asio::awaitable<void> DiscoveryAdvertiserViewModel::startIfNeeded() {
  auto self = shared_from_this();
  startObservingEvents();
  // Checked before the start so that the first registration already carries the wake answer; while
  // the status is stopped, the check itself does not restart anything.
  co_await refreshWakeReadiness();
  if (std::holds_alternative<DiscoveryAdvertiserStatus::Stopped>(status_.get().value)) {
    co_await start();
  }
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::start() {
  return advertise(false);
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::restart() {
  return advertise(true);
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::advertise(bool replacing) {
  auto self = shared_from_this();
  // An earlier error is cleared before the attempt, so a message present afterwards belongs to
  // this attempt or to a later event.
  errorMessage_.set(std::nullopt);
  // Named, not temporaries inside co_await: g++ 12 destroys such temporaries twice.
  std::string type(QuellbrookConstants::bonjourServiceType);
  std::string domain(kDomain);
  auto advertised = metadata(HostAvailabilityState::available);
  std::optional<std::string> failure;
  try {
    if (replacing) {
      co_await advertiser_->restartAdvertising(std::move(type), std::move(domain),
                                               std::move(advertised));
    } else {
      co_await advertiser_->startAdvertising(std::move(type), std::move(domain),
                                             std::move(advertised));
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Only failure is written here. On success the status stays as it was until the advertiser's own
  // event reaches apply().
  if (failure) {
    errorMessage_.set(failure);
    status_.set(DiscoveryAdvertiserStatus::failed(*failure));
  }
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::ensureAdvertising() {
  auto self = shared_from_this();
  startObservingEvents();
  // A copy taken before any wait, so both branches judge the same status and at most one of them
  // runs.
  const auto status = status_.get();
  if (std::holds_alternative<DiscoveryAdvertiserStatus::Stopped>(status.value)) {
    co_await start();
  } else if (std::holds_alternative<DiscoveryAdvertiserStatus::Failed>(status.value)) {
    co_await restart();
  }
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::refreshWakeReadiness() {
  if (isRefreshingWakeReadiness_) co_return;
  auto self = shared_from_this();
  isRefreshingWakeReadiness_ = true;
  std::function<HostWakeReadiness()> detect = dependencies_.detectWakeReadiness;
  HostWakeReadiness readiness;
  if (detect) readiness = co_await invokeOn<HostWakeReadiness>(dependencies_.background, detect);
  const auto supported = wakeOnNetworkValue(readiness.wakeOnNetwork);
  // Stored even when nothing is advertised, so the next registration carries it. For example, a
  // first answer of enabled turns absent into true; a second enabled answer compares equal and
  // causes no restart.
  if (supported != wakeSupported_) {
    wakeSupported_ = supported;
    if (isAdvertised()) co_await restart();
  }
  isRefreshingWakeReadiness_ = false;
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::updateTailscaleIdentity(
    std::optional<std::string> hostname, std::optional<std::string> ip) {
  // A change of either value is enough to go on, and both are stored before the single restart, so
  // one call never registers twice.
  if (hostname == tailscaleHostname_ && ip == tailscaleIP_) co_return;
  auto self = shared_from_this();
  tailscaleHostname_ = std::move(hostname);
  tailscaleIP_ = std::move(ip);
  if (isAdvertised()) co_await restart();
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::updateActiveInterface(bool isWiFiOnly) {
  if (activeInterfaceIsWiFiOnly_ == isWiFiOnly) co_return;
  auto self = shared_from_this();
  // Must be taken before the assignment below, since magicWakeCapable() reads that field. With
  // isAppleSilicon false, the first report moves the value from absent to true and restarts; a
  // later switch to Wi-Fi only leaves it true and does not.
  const auto before = magicWakeCapable();
  activeInterfaceIsWiFiOnly_ = isWiFiOnly;
  if (isAdvertised() && magicWakeCapable() != before) co_await restart();
}

HostAdvertisementMetadata DiscoveryAdvertiserViewModel::metadata(
    HostAvailabilityState availability) const {
  HostAdvertisementMetadata m;
  m.protocolVersion = QuellbrookConstants::protocolVersion;
  m.hostID = hostIdentity_.id;
  m.displayName = hostIdentity_.displayName;
  m.appVersion = hostIdentity_.appVersion;
  m.signalingPort = QuellbrookConstants::defaultSignalingPort;
  m.capabilities = HostCapabilityFlags::supportsHEVC | HostCapabilityFlags::supportsH264 |
                   HostCapabilityFlags::supportsMultiDisplay |
                   HostCapabilityFlags::supportsMacClient;
  m.supportedCodecs = {"hevc", "h264"};
  m.availability = availability;
  m.publicKeyFingerprint = hostIdentity_.publicKeyFingerprint;
  // A client opens TLS signaling only against a key it can pin.
  if (isValidFingerprint(hostIdentity_.publicKeyFingerprint)) {
    m.secureTLSPort = QuellbrookConstants::defaultTLSSignalingPort;
  }
  if (dependencies_.primaryMACAddress) m.macAddress = dependencies_.primaryMACAddress();
  m.wakeSupported = wakeSupported_;
  m.magicWakeCapable = magicWakeCapable();
  m.tailscaleHostname = tailscaleHostname_;
  m.tailscaleIP = tailscaleIP_;
  return m;
}

void DiscoveryAdvertiserViewModel::startObservingEvents() {
  if (observingEvents_) return;
  // Set before the task is spawned and never reset, so later calls cannot add a second reader that
  // would apply events twice.
  observingEvents_ = true;
  spawnDetached(dependencies_.main, followEvents(weak_from_this()), "discovery advertiser events");
}

asio::awaitable<void> DiscoveryAdvertiserViewModel::followEvents(
    std::weak_ptr<DiscoveryAdvertiserViewModel> weak) {
  DiscoveryEventStream<DiscoveryAdvertiserEvent> events;
  // The strong reference ends with this block, and the one in the loop ends with each pass. None
  // is held while waiting for the next event, so this task does not keep the object alive.
  if (auto self = weak.lock()) {
    events = self->advertiser_->events();
  } else {
    co_return;
  }
  while (auto event = co_await events.next()) {
    auto self = weak.lock();
    if (!self) co_return;
    self->apply(*event);
  }
}

// A status change to failed updates both observables, while a separate failure event sets only the
// message and leaves the status alone. No event clears the message; advertise() does that.
void DiscoveryAdvertiserViewModel::apply(const DiscoveryAdvertiserEvent& event) {
  if (const auto* changed = std::get_if<DiscoveryAdvertiserEvent::StatusChanged>(&event.value)) {
    status_.set(changed->status);
    if (const auto* failed =
            std::get_if<DiscoveryAdvertiserStatus::Failed>(&changed->status.value)) {
      errorMessage_.set(failed->message);
    }
  } else if (const auto* failed = std::get_if<DiscoveryAdvertiserEvent::Failed>(&event.value)) {
    errorMessage_.set(failed->message);
  }
}

bool DiscoveryAdvertiserViewModel::isAdvertised() const {
  return std::holds_alternative<DiscoveryAdvertiserStatus::Advertised>(status_.get().value);
}

std::optional<bool> DiscoveryAdvertiserViewModel::magicWakeCapable() const {
  if (!activeInterfaceIsWiFiOnly_) return std::nullopt;
  // False only when both facts hold: Wi-Fi only on an ARM machine gives false, the same machine
  // with another path gives true.
  return !(dependencies_.isAppleSilicon && *activeInterfaceIsWiFiOnly_);
}

}  // namespace norvane
