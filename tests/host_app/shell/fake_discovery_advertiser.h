/*
 * Lets a test drive code that depends on a discovery advertiser with no network involved. Start,
 * restart and stop only add to a call log; none of them changes the status or sends an event. The
 * test does both through report, so a status query and the event subscribers agree.
 */
#pragma once

// An advertiser that records what it was asked to advertise, fails a start when told to, and
// reports whatever status the test gives it.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "discovery/bonjour_discovery_protocols.h"

namespace norvane::testing {

class FakeDiscoveryAdvertiser final : public HostDiscoveryAdvertiserProtocol {
 public:
  struct Call {
    std::string kind;  // "start", "restart", "stop"
    std::string serviceType, domain;
    HostAdvertisementMetadata metadata;
  };

  using BonjourHostAdvertising::startAdvertising;
  // The body runs once the awaitable is awaited, not at the call, so a start that nobody awaits
  // leaves no record.
  asio::awaitable<void> startAdvertising(std::string serviceType, std::string domain,
                                         HostAdvertisementMetadata metadata) override {
    calls.push_back({"start", std::move(serviceType), std::move(domain), std::move(metadata)});
    // The call is already logged, so a failed attempt counts too. Emptying failNext here limits it
    // to one failure: a start throws, and the restart after it succeeds.
    if (auto failure = std::exchange(failNext, std::nullopt)) throw std::runtime_error(*failure);
    co_return;
  }
  asio::awaitable<void> restartAdvertising(std::string serviceType, std::string domain,
                                           HostAdvertisementMetadata metadata) override {
    calls.push_back({"restart", std::move(serviceType), std::move(domain), std::move(metadata)});
    if (auto failure = std::exchange(failNext, std::nullopt)) throw std::runtime_error(*failure);
    co_return;
  }
  // Does not consume failNext, so a failure set before a stop hits the next start or restart.
  asio::awaitable<void> stopAdvertising() override {
    calls.push_back({"stop", {}, {}, {}});
    co_return;
  }
  asio::awaitable<DiscoveryAdvertiserStatus> currentStatus() override { co_return status_; }
  DiscoveryEventStream<DiscoveryAdvertiserEvent> events() override {
    // The subscription carries the status held at that moment, which is stopped until the first
    // report.
    return events_.subscribeWith(DiscoveryAdvertiserEvent::statusChanged(status_));
  }

  // As the real advertiser: the status, then its event.
  void report(DiscoveryAdvertiserStatus status) {
    status_ = status;
    events_.send(DiscoveryAdvertiserEvent::statusChanged(std::move(status)));
  }
  // Leaves status_ untouched: currentStatus still answers with the last reported one.
  void reportFailureEvent(std::string message) {
    events_.send(DiscoveryAdvertiserEvent::failed(std::move(message)));
  }
  std::size_t subscriberCount() const { return events_.subscriberCount(); }

  std::vector<std::string> kinds() const {
    std::vector<std::string> result;
    for (const auto& call : calls) result.push_back(call.kind);
    return result;
  }

  std::vector<Call> calls;
  std::optional<std::string> failNext;  // thrown by the next start or restart

 private:
  DiscoveryAdvertiserStatus status_ = DiscoveryAdvertiserStatus::stopped();
  Broadcaster<DiscoveryAdvertiserEvent> events_;
};

}  // namespace norvane::testing
