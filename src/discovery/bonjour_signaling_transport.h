#pragma once

// The LAN signaling service as the carrier of a signaling-to-peer bridge: messages go out
// through the service's send (signed when it signs), and the bridge reads the service's
// accepted-message stream (a new reader takes over delivery from the previous one).

#include <memory>

#include "discovery/bonjour_signaling_service.h"
#include "transport/signaling_webrtc_bridge.h"

namespace norvane {

class BonjourSignalingTransport final : public WebRTCSignalingTransport {
 public:
  explicit BonjourSignalingTransport(std::shared_ptr<BonjourSignalingService> service)
      : service_(std::move(service)) {}

  asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message) override;
  // Throws a std::runtime_error with the service's text when the stream ends with an error.
  std::unique_ptr<IncomingSignalingMessages> incomingSignalingMessages() override;

 private:
  std::shared_ptr<BonjourSignalingService> service_;
};

}  // namespace norvane
