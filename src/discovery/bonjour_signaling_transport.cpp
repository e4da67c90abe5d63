/*
 * Carries signaling messages between the WebRTC bridge and the LAN service: sends are handed
 * straight on, and the service's stream is wrapped in a reader the bridge pulls from.
 */
#include "discovery/bonjour_signaling_transport.h"

#include <stdexcept>
#include <utility>

namespace norvane {

namespace {

class ServiceMessages final : public IncomingSignalingMessages {
 public:
  explicit ServiceMessages(SignalingMessageStream stream) : stream_(std::move(stream)) {}

  asio::awaitable<std::optional<VersionedSignalingMessage>> next() override {
    for (;;) {
      auto item = co_await stream_.next();
      if (!item) co_return std::nullopt;
      if (item->error) throw std::runtime_error(*item->error);
      // An item with neither error nor message is skipped, since returning its empty optional
      // would look like the end of the stream.
      if (item->message) co_return std::move(item->message);
    }
  }

 private:
  SignalingMessageStream stream_;
};

}  // namespace

asio::awaitable<void> BonjourSignalingTransport::sendSignalingMessage(
    VersionedSignalingMessage message) {
  co_await service_->send(std::move(message));
}

std::unique_ptr<IncomingSignalingMessages> BonjourSignalingTransport::incomingSignalingMessages() {
  return std::make_unique<ServiceMessages>(service_->receiveMessages());
}

}  // namespace norvane
