#pragma once

// Makes the host findable: one Bonjour service instance named after the host, on the plain-TCP
// signaling port, with the advertisement metadata as its TXT record. What happens to the
// registration is reported as a status and as an event stream per subscriber.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "discovery/bonjour_discovery_protocols.h"
#include "discovery/bonjour_platform.h"

namespace norvane {

class BonjourHostDiscoveryAdvertiser final
    : public HostDiscoveryAdvertiserProtocol,
      public std::enable_shared_from_this<BonjourHostDiscoveryAdvertiser> {
 public:
  // Events a subscriber may leave unread before the oldest are dropped.
  static constexpr std::size_t kEventCapacity = 64;

  // Without a platform the process-wide advertiser queue and daemon connection are used.
  static std::shared_ptr<BonjourHostDiscoveryAdvertiser> create(
      std::shared_ptr<BonjourPlatform> platform = {});
  ~BonjourHostDiscoveryAdvertiser() override;
  BonjourHostDiscoveryAdvertiser(const BonjourHostDiscoveryAdvertiser&) = delete;
  BonjourHostDiscoveryAdvertiser& operator=(const BonjourHostDiscoveryAdvertiser&) = delete;

  using BonjourHostAdvertising::startAdvertising;
  // Sets starting(displayName) and hands the registration to the queue; never throws.
  asio::awaitable<void> startAdvertising(std::string serviceType, std::string domain,
                                         HostAdvertisementMetadata metadata) override;
  // Returns once the queue released the registration; then the status is stopped.
  asio::awaitable<void> stopAdvertising() override;
  asio::awaitable<void> restartAdvertising(std::string serviceType, std::string domain,
                                           HostAdvertisementMetadata metadata) override;
  asio::awaitable<DiscoveryAdvertiserStatus> currentStatus() override;
  DiscoveryEventStream<DiscoveryAdvertiserEvent> events() override;

 private:
  struct RegistrationBox;

  explicit BonjourHostDiscoveryAdvertiser(std::shared_ptr<BonjourPlatform> platform);

  void registerOnQueue(const std::string& serviceType, const std::string& domain,
                       const HostAdvertisementMetadata& metadata);
  void handleRegistrationReply(const RegistrationBox& box, BonjourPlatform::ErrorCode code,
                               const char* name, const char* type, const char* domain);
  void reportFailure(const std::string& message, const std::string& reason = {});
  void updateStatus(DiscoveryAdvertiserStatus status);
  void yield(const DiscoveryAdvertiserEvent& event);

  const std::shared_ptr<BonjourPlatform> platform_;

  mutable std::mutex lock_;  // guards status_ and the sends, so events follow status order
  DiscoveryAdvertiserStatus status_ = DiscoveryAdvertiserStatus::stopped();
  Broadcaster<DiscoveryAdvertiserEvent> events_{kEventCapacity};

  BonjourPlatform::OperationRef registerRef_;  // queue only
  Logger logger_{"com.quellbrook", "Discovery"};
};

}  // namespace norvane
