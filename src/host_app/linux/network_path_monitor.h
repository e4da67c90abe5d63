#pragma once

#include <functional>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "host_app/linux/network_interfaces.h"

namespace norvane {

// What the host's traffic can go out through: the discovery advertisement reports a Wi-Fi-only
// host differently.
struct NetworkPath {
  bool usesWiFi = false;
  bool usesWiredEthernet = false;
  bool operator==(const NetworkPath&) const = default;
};

// Follows the machine's network path.
class NetworkPathMonitoring {
 public:
  virtual ~NetworkPathMonitoring() = default;
  // Delivers the current path once at start and again after every change of links, addresses
  // or routes, on `executor` (give it a strand of its own, off the main executor). Call once; a
  // second call is ignored.
  virtual void start(asio::any_io_executor executor, std::function<void(NetworkPath)> handler) = 0;
  // From any thread: no delivery starts after this returns (one already running may finish).
  virtual void cancel() = 0;
};

// An interface is in use when it is up and running, not a loopback, and has an IPv4 or a
// non-link-local IPv6 address. Physical wireless interfaces count as Wi-Fi, other physical ones as
// wired Ethernet; virtual ones (tunnels, bridges, containers) count for neither.
NetworkPath computeNetworkPath(const std::vector<InterfaceEntry>& entries);

}  // namespace norvane
