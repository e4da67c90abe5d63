#pragma once

// The discovery service as a client's screens see it; the conformer fixes type and domain.

#include <vector>

#include <asio/awaitable.hpp>

#include "discovery/lan_discovery_models.h"
#include "shared_models/identity_models.h"

namespace norvane {

class DiscoveryServiceProtocol {
 public:
  virtual ~DiscoveryServiceProtocol() = default;

  virtual asio::awaitable<void> startBrowsing() = 0;
  virtual asio::awaitable<void> stopBrowsing() = 0;
  // In display-name order.
  virtual asio::awaitable<std::vector<HostIdentity>> discoveredHosts() = 0;
  // In display-name order; a conformer that keeps no endpoints reports none.
  virtual asio::awaitable<std::vector<ResolvedHostEndpoint>> resolvedHostEndpoints() {
    co_return std::vector<ResolvedHostEndpoint>{};
  }
};

}  // namespace norvane
