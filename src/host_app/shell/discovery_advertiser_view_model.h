#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "discovery/bonjour_discovery_protocols.h"
#include "discovery/host_advertisement_metadata.h"
#include "host_app/services/host_wake_readiness.h"
#include "shared_models/identity_models.h"

namespace norvane {

struct DiscoveryAdvertiserViewModelDependencies {
  asio::any_io_executor main;
  // Where the wake-readiness check runs; it may block on a child process.
  asio::any_io_executor background;
  // No function reads as unknown.
  std::function<HostWakeReadiness()> detectWakeReadiness;
  // Read again for every advertisement; none (or no function) leaves the "mac" key out.
  std::function<std::optional<std::string>()> primaryMACAddress;
  // On a Wi-Fi-only path an ARM machine advertises that a magic packet cannot wake it ("mwc").
  bool isAppleSilicon = false;
};

// Keeps the host's Bonjour advertisement in step with the host: mirrors the advertiser's status
// and last error for the views, builds the advertised metadata from the host identity and the
// machine's facts (MAC address, wake readiness, Wi-Fi-only path, Tailscale name and address), and
// re-advertises once per change of a fact while the host is advertised. A failed start is shown,
// never retried here; ensureAdvertising() brings it back after a session reset.
// Lives on the main executor: every operation is called and every awaitable run there. Create it
// with std::make_shared (the operations keep the object alive while they wait).
class DiscoveryAdvertiserViewModel
    : public std::enable_shared_from_this<DiscoveryAdvertiserViewModel> {
 public:
  static constexpr const char* kDomain = "local.";

  DiscoveryAdvertiserViewModel(HostIdentity hostIdentity,
                               std::shared_ptr<HostDiscoveryAdvertiserProtocol> advertiser,
                               DiscoveryAdvertiserViewModelDependencies dependencies);
  DiscoveryAdvertiserViewModel(const DiscoveryAdvertiserViewModel&) = delete;
  DiscoveryAdvertiserViewModel& operator=(const DiscoveryAdvertiserViewModel&) = delete;

  // Published state; readable from any thread, changed on the main executor only.
  DiscoveryAdvertiserStatus status() const { return status_.get(); }
  Observable<DiscoveryAdvertiserStatus>::Subscription statusUpdates() {
    return status_.subscribe();
  }
  std::optional<std::string> errorMessage() const { return errorMessage_.get(); }
  Observable<std::optional<std::string>>::Subscription errorMessageUpdates() {
    return errorMessage_.subscribe();
  }

  // Follows the advertiser's events, checks wake readiness, then starts the advertisement only
  // when it is stopped (a failed one stays failed).
  asio::awaitable<void> startIfNeeded();
  // Register, or replace the running registration, with freshly built metadata. A failure sets
  // errorMessage and the failed status; nothing is thrown.
  asio::awaitable<void> start();
  asio::awaitable<void> restart();
  // Stopped: start; failed: restart; starting or advertised: nothing.
  asio::awaitable<void> ensureAdvertising();
  // A call while a check runs returns at once. A changed answer re-advertises.
  asio::awaitable<void> refreshWakeReadiness();
  // Each change while advertised re-advertises once; absent values remove their keys.
  asio::awaitable<void> updateTailscaleIdentity(std::optional<std::string> hostname,
                                                std::optional<std::string> ip);
  // Re-advertises only when the advertised magic-wake value changes.
  asio::awaitable<void> updateActiveInterface(bool isWiFiOnly);

  HostAdvertisementMetadata metadata(HostAvailabilityState availability) const;

  // Starts the task that mirrors the advertiser's events, once per object. The task holds the
  // object weakly and is never cancelled; it ends with the advertiser's stream.
  void startObservingEvents();

  // The Stop actions withdraw the advertisement through the advertiser itself.
  asio::awaitable<void> stopAdvertising() { return advertiser_->stopAdvertising(); }
  const std::shared_ptr<HostDiscoveryAdvertiserProtocol>& advertiser() const { return advertiser_; }

 private:
  static asio::awaitable<void> followEvents(std::weak_ptr<DiscoveryAdvertiserViewModel> weak);
  asio::awaitable<void> advertise(bool replacing);
  void apply(const DiscoveryAdvertiserEvent& event);
  bool isAdvertised() const;
  // Absent until the network path was reported.
  std::optional<bool> magicWakeCapable() const;

  const HostIdentity hostIdentity_;
  const std::shared_ptr<HostDiscoveryAdvertiserProtocol> advertiser_;
  const DiscoveryAdvertiserViewModelDependencies dependencies_;

  Observable<DiscoveryAdvertiserStatus> status_{DiscoveryAdvertiserStatus::stopped()};
  Observable<std::optional<std::string>> errorMessage_{std::nullopt};

  // Main executor only.
  bool observingEvents_ = false;
  std::optional<std::string> tailscaleHostname_;
  std::optional<std::string> tailscaleIP_;
  std::optional<bool> wakeSupported_;  // absent: the check could not tell
  bool isRefreshingWakeReadiness_ = false;
  std::optional<bool> activeInterfaceIsWiFiOnly_;
};

}  // namespace norvane
