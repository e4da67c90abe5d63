#pragma once

// What the session coordinator needs of the services around it, as narrow interfaces: the
// signaling endpoint, the control-channel router, the streaming coordinator and the audio
// pipeline. The composition root adapts the concrete services; tests give fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <asio/awaitable.hpp>

#include "capture_engine/capture_engine_protocol.h"
#include "discovery/bonjour_signaling_service.h"
#include "shared_models/session_feature_models.h"
#include "shared_protocol/messages.h"
#include "transport/data_channel_envelope.h"

namespace norvane {

// The signaling endpoint as the coordinator drives it. Replies name the connection the message
// came in on (`replyOn`), so an answer never reaches a client that connected in the meantime.
class SessionCoordinatorSignaling {
 public:
  virtual ~SessionCoordinatorSignaling() = default;

  // The host's own peer, written into the service before listening.
  virtual void setLocalPeer(const SignalingPeer& peer) = 0;
  // Blocks until the listener is ready or has failed; returns the bound port or throws.
  virtual std::uint16_t startListening(std::uint16_t port) = 0;
  // Whether a TLS listener keyed by a PIN can be opened at all.
  virtual bool supportsTLSListening() const { return false; }
  virtual std::uint16_t startTLSListening(const std::string& /*pin*/, std::uint16_t /*port*/) {
    throw std::logic_error("TLS signaling is not available");
  }
  // Verified messages in arrival order; the stream ends when the listeners stop.
  virtual SignalingMessageStream receiveMessages() = 0;
  virtual void stopListening() = 0;
  virtual void disconnect() = 0;
  // Closes the current client connection; the listeners stay open and the stream goes on.
  virtual void dropCurrentConnection() = 0;
  // Signs and sends; with `replyOn` only on that connection.
  virtual asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message,
                                                     std::optional<std::uint64_t> replyOn) = 0;
  virtual asio::awaitable<void> sendAnswer(SessionAnswerMessage answer, ClientIdentity to,
                                           std::optional<std::uint64_t> replyOn) = 0;
};

class BonjourSessionCoordinatorSignaling final : public SessionCoordinatorSignaling {
 public:
  explicit BonjourSessionCoordinatorSignaling(std::shared_ptr<BonjourSignalingService> service)
      : service_(std::move(service)) {}

  void setLocalPeer(const SignalingPeer& peer) override { service_->setLocalPeer(peer); }
  std::uint16_t startListening(std::uint16_t port) override {
    return service_->startListening(port);
  }
  bool supportsTLSListening() const override { return true; }
  std::uint16_t startTLSListening(const std::string& pin, std::uint16_t port) override {
    return service_->startTLSListening(pin, port);
  }
  SignalingMessageStream receiveMessages() override { return service_->receiveMessages(); }
  void stopListening() override { service_->stopListening(); }
  void disconnect() override { service_->disconnect(); }
  void dropCurrentConnection() override { service_->dropCurrentConnection(); }
  asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message,
                                             std::optional<std::uint64_t> replyOn) override {
    return service_->sendSignalingMessage(std::move(message), replyOn);
  }
  asio::awaitable<void> sendAnswer(SessionAnswerMessage answer, ClientIdentity to,
                                   std::optional<std::uint64_t> replyOn) override {
    co_await service_->sendAnswer(answer, to, replyOn);
  }

  const std::shared_ptr<BonjourSignalingService>& service() const { return service_; }

 private:
  std::shared_ptr<BonjourSignalingService> service_;
};

// The control-channel router: armed for one session at a time, with the per-session hooks the
// coordinator installs at every pipeline start.
class SessionControlRouter {
 public:
  virtual ~SessionControlRouter() = default;
  virtual void setLockStateProvider(std::function<HostLockState()> provider) = 0;
  virtual void startListening(const Uuid& sessionID,
                              std::optional<std::string> expectedSessionTokenHex) = 0;
  virtual void stopListening() = 0;
  virtual void setOnQualityAdjust(std::function<void(StreamQualityPreset)> hook) = 0;
  virtual void setOnKeyframeRequest(std::function<void()> hook) = 0;
  virtual void setOnSetActiveDisplays(
      std::function<asio::awaitable<void>(SetActiveDisplaysMessage)> hook) = 0;
};

// The encoder-to-transport bridge's owner. Main thread.
class SessionStreamingControl {
 public:
  virtual ~SessionStreamingControl() = default;
  virtual void startCoordinating() = 0;
  virtual void stopCoordinating() = 0;
  virtual void handleDisplayRestart() = 0;
};

// System audio for a session: the capture engine's audio receiver, and the encoders that put
// each audio envelope on the control channel through `send`.
class SessionAudioPipeline {
 public:
  using Send = std::function<void(const DataChannelEnvelope&)>;
  virtual ~SessionAudioPipeline() = default;
  virtual std::shared_ptr<CaptureAudioReceiver> captureReceiver() = 0;
  virtual asio::awaitable<void> activate(Uuid sessionID, bool preferOpus, Send send) = 0;
  virtual asio::awaitable<void> deactivate() = 0;
};

}  // namespace norvane
