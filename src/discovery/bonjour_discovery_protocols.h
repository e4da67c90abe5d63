#pragma once

// How the rest of the system reaches Bonjour discovery without naming the concrete classes: the
// advertising pair for the host, the browsing pair for clients, and the values they report.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "async/broadcaster.h"
#include "discovery/lan_discovery_models.h"

namespace norvane {

// Each stream returned by an events() belongs to one subscriber; dropping it unsubscribes.
template <class T>
using DiscoveryEventStream = typename Broadcaster<T>::Subscription;

struct DiscoveryAdvertiserStatus {
  struct Stopped {
    bool operator==(const Stopped&) const = default;
  };
  struct Starting {
    std::string serviceName;
    bool operator==(const Starting&) const = default;
  };
  struct Advertised {
    std::string serviceName;
    std::string endpoint;  // readable instance and port, e.g. "Studio._orlendo._tcp.local.:9471"
    bool operator==(const Advertised&) const = default;
  };
  struct Failed {
    std::string message;
    // For the user of this computer: why, in words that say what to fix (empty when unknown).
    std::string reason;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Stopped, Starting, Advertised, Failed> value;

  static DiscoveryAdvertiserStatus stopped() { return {Stopped{}}; }
  static DiscoveryAdvertiserStatus starting(std::string serviceName) {
    return {Starting{std::move(serviceName)}};
  }
  static DiscoveryAdvertiserStatus advertised(std::string serviceName, std::string endpoint) {
    return {Advertised{std::move(serviceName), std::move(endpoint)}};
  }
  static DiscoveryAdvertiserStatus failed(std::string message, std::string reason = {}) {
    return {Failed{std::move(message), std::move(reason)}};
  }

  std::string description() const;
  bool operator==(const DiscoveryAdvertiserStatus&) const = default;
};

struct DiscoveryAdvertiserEvent {
  struct StatusChanged {
    DiscoveryAdvertiserStatus status;
    bool operator==(const StatusChanged&) const = default;
  };
  // Follows the matching statusChanged(failed) with the same text.
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };

  std::variant<StatusChanged, Failed> value;

  static DiscoveryAdvertiserEvent statusChanged(DiscoveryAdvertiserStatus status) {
    return {StatusChanged{std::move(status)}};
  }
  static DiscoveryAdvertiserEvent failed(std::string message) {
    return {Failed{std::move(message)}};
  }

  std::string description() const;
  bool operator==(const DiscoveryAdvertiserEvent&) const = default;
};

struct BonjourDiscoveryEvent {
  // A host identifier the browser did not hold yet (also replayed to a new subscriber).
  struct Found {
    ResolvedHostEndpoint endpoint;
    bool operator==(const Found&) const = default;
  };
  // A host identifier the browser already held; replaces the earlier endpoint.
  struct Updated {
    ResolvedHostEndpoint endpoint;
    bool operator==(const Updated&) const = default;
  };
  struct Removed {
    Uuid hostID;
    bool operator==(const Removed&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Found, Updated, Removed, Failed> value;

  static BonjourDiscoveryEvent found(ResolvedHostEndpoint endpoint) {
    return {Found{std::move(endpoint)}};
  }
  static BonjourDiscoveryEvent updated(ResolvedHostEndpoint endpoint) {
    return {Updated{std::move(endpoint)}};
  }
  static BonjourDiscoveryEvent removed(Uuid hostID) { return {Removed{hostID}}; }
  static BonjourDiscoveryEvent failed(std::string message) { return {Failed{std::move(message)}}; }

  std::string description() const;
  bool operator==(const BonjourDiscoveryEvent&) const = default;
};

// Hashes combine the case's position and then the payload's fields.
std::size_t hashValue(const DiscoveryAdvertiserStatus& status) noexcept;
std::size_t hashValue(const DiscoveryAdvertiserEvent& event) noexcept;
std::size_t hashValue(const BonjourDiscoveryEvent& event) noexcept;

std::ostream& operator<<(std::ostream& out, const DiscoveryAdvertiserStatus& status);
std::ostream& operator<<(std::ostream& out, const DiscoveryAdvertiserEvent& event);
std::ostream& operator<<(std::ostream& out, const BonjourDiscoveryEvent& event);

// Host side. Starts return once the work is queued; outcomes arrive as status changes and events.
class BonjourHostAdvertising {
 public:
  virtual ~BonjourHostAdvertising() = default;

  // Registers (or re-registers) the service instance the metadata describes.
  virtual asio::awaitable<void> startAdvertising(std::string serviceType, std::string domain,
                                                 HostAdvertisementMetadata metadata) = 0;
  virtual asio::awaitable<void> stopAdvertising() = 0;

  // In the default domain, "local.".
  asio::awaitable<void> startAdvertising(std::string serviceType,
                                         HostAdvertisementMetadata metadata);
};

class HostDiscoveryAdvertiserProtocol : public BonjourHostAdvertising {
 public:
  // Withdraws, then registers again with the new metadata.
  virtual asio::awaitable<void> restartAdvertising(std::string serviceType, std::string domain,
                                                   HostAdvertisementMetadata metadata) = 0;
  virtual asio::awaitable<DiscoveryAdvertiserStatus> currentStatus() = 0;
  // A new stream per call; its first event is statusChanged with the status of that moment.
  virtual DiscoveryEventStream<DiscoveryAdvertiserEvent> events() = 0;
};

// Client side.
class BonjourDiscoveryBrowsing {
 public:
  virtual ~BonjourDiscoveryBrowsing() = default;

  // Looks for instances of the type in the domain and resolves each one found.
  virtual asio::awaitable<void> startBrowsing(std::string serviceType, std::string domain) = 0;
  // Stops looking and cancels resolutions in progress; resolved hosts stay readable.
  virtual asio::awaitable<void> stopBrowsing() = 0;
  // In display-name order.
  virtual asio::awaitable<std::vector<ResolvedHostEndpoint>> resolvedHosts() = 0;
  virtual DiscoveryEventStream<BonjourDiscoveryEvent> events() = 0;

  // In the default domain, "local.".
  asio::awaitable<void> startBrowsing(std::string serviceType);
};

}  // namespace norvane
