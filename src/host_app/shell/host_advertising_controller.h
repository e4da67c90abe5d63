#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "discovery/bonjour_discovery_protocols.h"
#include "discovery/host_advertisement_metadata.h"
#include "logging/logger.h"
#include "shared_models/identity_models.h"

namespace norvane {

// Keeps the host's Bonjour advertisement running for the headless host: the metadata the
// advertisement carries, a start when it is stopped, and a restart whenever the session
// coordinator asks for it after a client left and the advertisement is not up.
class HostAdvertisingController {
 public:
  HostAdvertisingController(HostIdentity hostIdentity,
                            std::shared_ptr<HostDiscoveryAdvertiserProtocol> advertiser);

  static HostAdvertisementMetadata metadata(const HostIdentity& identity,
                                            HostAvailabilityState availability,
                                            std::optional<std::string> macAddress);
  // The hardware address of the interface that carries the default route, as sysfs gives it.
  static std::optional<std::string> primaryInterfaceMacAddress();

  // Starts advertising when the advertisement is stopped.
  asio::awaitable<void> startIfNeeded();
  // Starts advertising again unless it is running or starting.
  asio::awaitable<void> ensureAdvertising();
  asio::awaitable<void> stop();

  const std::shared_ptr<HostDiscoveryAdvertiserProtocol>& advertiser() const { return advertiser_; }

 private:
  asio::awaitable<void> start();

  HostIdentity hostIdentity_;
  std::shared_ptr<HostDiscoveryAdvertiserProtocol> advertiser_;
  Logger logger_{"com.quellbrook", "Discovery"};
};

}  // namespace norvane
