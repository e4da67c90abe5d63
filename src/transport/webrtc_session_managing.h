#pragma once

// The one interface through which the rest of the host uses the peer transport.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/broadcaster.h"
#include "json/json.h"
#include "shared_models/session_models.h"
#include "shared_protocol/signaling/session_offer_messages.h"
#include "transport/control_channel_guard.h"
#include "transport/data_channel_envelope.h"
#include "transport/media_channel_readiness.h"
#include "transport/peer_connection_types.h"
#include "transport/stream_diagnostics.h"
#include "transport/video_frame_source.h"

namespace norvane {

enum class WebRTCSessionRole { host, client };
NORVANE_STRING_ENUM(WebRTCSessionRole, host, client)

// A decoded control envelope together with the TCP connection (its generation) that carried it,
// so the router can promote exactly the connection whose control channel authenticated. The
// generation travels beside the envelope, never on the wire; 0 when the transport has no
// generations.
struct ReceivedDataMessage {
  DataChannelEnvelope envelope;
  std::uint64_t connectionGeneration = 0;

  bool operator==(const ReceivedDataMessage&) const = default;
};

// Why sendVideoFrame refused a delta frame of a display that has not sent a keyframe since the
// connection was promoted (an invalidState failure); its owner should ask its encoder for one.
inline constexpr std::string_view videoAwaitingKeyframeReason =
    "Video channel waiting for a keyframe";
inline constexpr std::string_view videoAwaitingKeyframeDescription =
    "Invalid state: Video channel waiting for a keyframe";

// Streams handed out are bounded per subscriber (Broadcaster): a full queue drops its oldest
// item. Capacities are chosen by the implementation.
template <class T>
using EventStream = typename Broadcaster<T>::Subscription;

class WebRTCSessionManaging {
 public:
  virtual ~WebRTCSessionManaging() = default;

  virtual ConnectionState connectionState() const = 0;
  virtual PeerConnectionState peerConnectionState() const = 0;
  virtual DataChannelState dataChannelState() const = 0;
  virtual MediaChannelReadiness mediaChannelReadiness() const = 0;
  virtual asio::awaitable<void> prepareSession(Uuid id, WebRTCSessionRole role) = 0;
  virtual asio::awaitable<SessionOfferMessage> createOffer(
      Uuid sessionID, StreamQualityPreset qualityPreset, std::optional<std::string> displayID) = 0;
  virtual asio::awaitable<SessionAnswerMessage> applyRemoteOffer(SessionOfferMessage offer) = 0;
  virtual asio::awaitable<void> applyRemoteAnswer(SessionAnswerMessage answer) = 0;
  virtual asio::awaitable<void> addRemoteCandidate(ICECandidateMessage candidate) = 0;
  virtual asio::awaitable<void> closeSession() = 0;
  virtual asio::awaitable<void> sendInputCommand(InputCommandMessage command) = 0;
  virtual void sendDataMessage(const DataChannelEnvelope& envelope) = 0;
  // Sends an unsigned reply (a pong) on the connection that carried the request, even when it is
  // a candidate that has not authenticated; throws like sendDataMessage.
  virtual void sendReply(const DataChannelEnvelope& envelope,
                         std::uint64_t /*connectionGeneration*/) {
    sendDataMessage(envelope);
  }
  // The session's guard signs the kinds the sender authenticates (none: they go unsigned). The
  // coordinator makes one per offer; the router checks inbound envelopes with the same one.
  virtual void configureControlChannelGuard(std::shared_ptr<ControlChannelGuard> guard) = 0;
  virtual EventStream<ReceivedDataMessage> receiveDataMessages() = 0;
  virtual EventStream<ICECandidateMessage> localICECandidates() = 0;
  virtual void attachVideoSource(std::shared_ptr<VideoFrameSource> source) = 0;
  virtual void sendVideoFrame(const VideoFrameData& frame) = 0;
  virtual EventStream<SharedVideoFrame> receivedVideoFrames() = 0;
  virtual StreamDiagnostics streamDiagnostics() const = 0;
  virtual std::uint64_t videoBufferedAmount() const { return 0; }
  virtual void configureVideoTransport(bool /*fragmentationEnabled*/, bool /*fecEnabled*/) {}
  virtual std::int64_t recentVideoLossPermille() const { return 0; }
  virtual void recordClientLossReport(std::int64_t /*permille*/) {}
  virtual std::int64_t lastReportedClientLossPermille() const { return 0; }
  virtual std::int64_t videoFrameSubscriberCount() const = 0;
  virtual EventStream<ConnectionState> connectionStateUpdates() = 0;
  virtual EventStream<DataChannelState> dataChannelStateUpdates() = 0;
  virtual EventStream<DataChannelState> videoChannelStateUpdates() = 0;

  // Media waits for authentication: the router calls this once the control channel of the
  // connection with this generation authenticated. False when that connection is gone.
  virtual bool promoteConnection(std::uint64_t /*connectionGeneration*/) { return false; }
  // True when the connection with this generation is the authenticated one, so what it sends
  // speaks for the client (activity, loss reports). Transports without generations: always.
  virtual bool isAuthenticatedConnection(std::uint64_t /*connectionGeneration*/) const {
    return true;
  }
  // Whether a connection of the session has authenticated its control channel (without
  // generations: whether the data channel is open).
  virtual bool hasAuthenticatedConnection() const {
    return dataChannelState() == DataChannelState::open;
  }
  // The generation of every promoted connection; each is a point where decoders must start
  // afresh, so the owners of the encoders force a keyframe.
  virtual EventStream<std::uint64_t> connectionPromotions() { return {}; }
};

}  // namespace norvane
