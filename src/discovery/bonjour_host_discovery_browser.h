#pragma once

// Client side of discovery: browses for host services, resolves each to an address, a port and the
// host's advertisement metadata, keeps one entry per host identifier and tells subscribers when a
// host appears, changes or goes.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/timer_source.h"
#include "discovery/bonjour_discovery_protocols.h"
#include "discovery/bonjour_platform.h"
#include "discovery/discovery_service_protocol.h"

namespace norvane {

class BonjourHostDiscoveryBrowser final
    : public BonjourDiscoveryBrowsing,
      public DiscoveryServiceProtocol,
      public std::enable_shared_from_this<BonjourHostDiscoveryBrowser> {
 public:
  // How long a resolution may take before the browser settles for what it has.
  static constexpr std::chrono::seconds kResolveTimeout{5};
  // Events a subscriber may leave unread before the oldest are dropped (also the most hosts
  // replayed to a new subscriber).
  static constexpr std::size_t kEventCapacity = 256;

  // `timers` runs the resolve time-outs and must outlive the browser. Without a platform the
  // browser gets a queue and daemon connection of its own.
  static std::shared_ptr<BonjourHostDiscoveryBrowser> create(
      TimerSource& timers, std::shared_ptr<BonjourPlatform> platform = {});
  ~BonjourHostDiscoveryBrowser() override;
  BonjourHostDiscoveryBrowser(const BonjourHostDiscoveryBrowser&) = delete;
  BonjourHostDiscoveryBrowser& operator=(const BonjourHostDiscoveryBrowser&) = delete;

  using BonjourDiscoveryBrowsing::startBrowsing;
  // Stores type and domain and hands the browse to the queue; a second start browses afresh.
  asio::awaitable<void> startBrowsing(std::string serviceType, std::string domain) override;
  // With the type and domain stored last ("_orlendo._tcp." and "local." at first).
  asio::awaitable<void> startBrowsing() override;
  // Returns once the queue stopped the browse; sends no event and forgets no host.
  asio::awaitable<void> stopBrowsing() override;
  asio::awaitable<std::vector<ResolvedHostEndpoint>> resolvedHosts() override;
  asio::awaitable<std::vector<ResolvedHostEndpoint>> resolvedHostEndpoints() override;
  asio::awaitable<std::vector<HostIdentity>> discoveredHosts() override;
  // A new subscriber first receives found() for every host already held.
  DiscoveryEventStream<BonjourDiscoveryEvent> events() override;

 private:
  struct ResolveOp;
  using ResolveOpPtr = std::shared_ptr<ResolveOp>;

  BonjourHostDiscoveryBrowser(TimerSource& timers, std::shared_ptr<BonjourPlatform> platform);

  // Queue steps.
  void startBrowseOnQueue(const std::string& serviceType, const std::string& domain);
  void browseTeardown();
  void handleBrowseReply(std::uint32_t flags, std::uint32_t interfaceIndex,
                         BonjourPlatform::ErrorCode code, const char* name, const char* type,
                         const char* domain);
  void serviceFound(const std::string& name, const std::string& type, const std::string& domain,
                    std::uint32_t interfaceIndex);
  void serviceRemoved(const std::string& name, const std::string& type, const std::string& domain);
  void handleResolveReply(const ResolveOpPtr& op, std::uint32_t interfaceIndex,
                          BonjourPlatform::ErrorCode code, const char* target, std::uint16_t port,
                          std::uint16_t txtLength, const std::uint8_t* txt);
  void startAddressLookup(const ResolveOpPtr& op, std::uint32_t interfaceIndex);
  void handleAddressReply(const ResolveOpPtr& op, std::uint32_t flags,
                          BonjourPlatform::ErrorCode code, const sockaddr* address);
  void resolveTimerFired(const ResolveOpPtr& op);
  void finalize(const ResolveOp& op, const std::string& hostname);
  void teardown(const ResolveOpPtr& op);

  std::vector<ResolvedHostEndpoint> sortedEndpoints() const;
  void send(const BonjourDiscoveryEvent& event);

  TimerSource& timers_;
  const std::shared_ptr<BonjourPlatform> platform_;

  mutable std::mutex lock_;  // guards the fields below up to the queue-only ones, and the sends
  std::string serviceType_;
  std::string domain_;
  std::map<std::string, ResolveOpPtr> resolveOps_;
  std::map<std::string, Uuid> hostIDByServiceKey_;
  std::map<Uuid, ResolvedHostEndpoint> endpointsByHostID_;
  Broadcaster<BonjourDiscoveryEvent> events_{kEventCapacity};

  // Queue only.
  BonjourPlatform::OperationRef browseRef_;
  std::map<std::uint64_t, TimerHandle> resolveTimers_;  // by operation serial
  std::uint64_t nextOperationSerial_ = 1;
  Logger logger_{"com.quellbrook", "Discovery"};
};

// The numeric text of an IPv4 or IPv6 socket address; none for other families, a failed
// conversion, or a loopback address ("127.0.0.1", "::1"), which another machine cannot use.
std::optional<std::string> numericAddress(const sockaddr* address, socklen_t length);

struct ResolvedHostMetadata {
  HostAdvertisementMetadata metadata;
  bool usedFallback = false;
};
// The metadata a resolved service's TXT pairs give, or, when they are absent, empty or unreadable,
// a stand-in built from the service name and port with fallbackHostID as the identifier. Why the
// stand-in was needed goes to `log`.
ResolvedHostMetadata resolvedHostMetadata(
    const std::optional<HostAdvertisementMetadata::TXTRecord>& txt, const std::string& serviceName,
    std::int32_t port, const std::string& serviceKey, const Logger& log);
// The first 16 bytes of the SHA-256 of the service key, as they are: the same key always gives the
// same identifier.
Uuid fallbackHostID(const std::string& serviceKey);

}  // namespace norvane
