#pragma once

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/broadcaster.h"
#include "logging/logger.h"
#include "transport/client_media_receiver.h"
#include "transport/host_media_sender.h"
#include "transport/inbound_error_logs.h"
#include "transport/peer_connection_interfaces.h"
#include "transport/video_send_result.h"
#include "transport/webrtc_session_error.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// The peer session of one client at a time: makes the peer connection, opens the "control" and
// "video" channels, negotiates, sends and receives control envelopes, and republishes the states.
// The media go through two owners of their own: the host's sender (gate, backpressure, packets)
// and the client's receiver (reassembly, cache, loss figures). One per process; every session
// reuses it. All operations may be called from any thread; one mutex guards the session's
// objects and states and is never held while calling out, apart from reading a channel's state
// (manager lock before channel lock).
//
// On the LAN transport a new TCP connection gets no media until its control channel
// authenticated (the transport's media gate): video is sent only to a promoted connection,
// "audioFrame" envelopes are withheld from an unpromoted one, and after each promotion delta
// frames of a display are held back until a keyframe of that display went out.
class WebRTCSessionManager : public WebRTCSessionManaging,
                             public std::enable_shared_from_this<WebRTCSessionManager> {
 public:
  static constexpr std::int64_t maxInboundControlMessageBytes = 131072;
  static constexpr std::int64_t maxVideoPacketBytes = HostMediaSender::maxVideoPacketBytes;
  // Delta frames are refused while more than this many bytes wait in the video channel.
  static constexpr std::uint64_t videoBackpressureLimitBytes =
      HostMediaSender::videoBackpressureLimitBytes;
  static constexpr double lossSmoothingOldWeight = ClientMediaReceiver::lossSmoothingOldWeight;
  static constexpr double lossSmoothingNewWeight = ClientMediaReceiver::lossSmoothingNewWeight;

  // Per-subscriber queue bounds (a full queue drops its oldest item). Control envelopes come
  // from the peer and are at most 128 KiB each; the router drains them at once, so the bound
  // only matters for a subscriber that stopped reading.
  static constexpr std::size_t controlMessageQueueCapacity = 1024;
  static constexpr std::size_t receivedVideoFrameQueueCapacity = 64;
  static constexpr std::size_t stateQueueCapacity = 64;
  static constexpr std::size_t candidateQueueCapacity = 64;

  // `executor` runs the video forwarding task.
  static std::shared_ptr<WebRTCSessionManager> create(
      std::shared_ptr<PeerConnectionProviding> provider, WebRTCConfiguration configuration,
      asio::any_io_executor executor);
  ~WebRTCSessionManager() override;
  WebRTCSessionManager(const WebRTCSessionManager&) = delete;
  WebRTCSessionManager& operator=(const WebRTCSessionManager&) = delete;

  ConnectionState connectionState() const override;
  PeerConnectionState peerConnectionState() const override;
  DataChannelState dataChannelState() const override;
  MediaChannelReadiness mediaChannelReadiness() const override;

  asio::awaitable<void> prepareSession(Uuid id, WebRTCSessionRole role) override;
  asio::awaitable<SessionOfferMessage> createOffer(Uuid sessionID,
                                                   StreamQualityPreset qualityPreset,
                                                   std::optional<std::string> displayID) override;
  asio::awaitable<SessionAnswerMessage> applyRemoteOffer(SessionOfferMessage offer) override;
  asio::awaitable<void> applyRemoteAnswer(SessionAnswerMessage answer) override;
  asio::awaitable<void> addRemoteCandidate(ICECandidateMessage candidate) override;
  asio::awaitable<void> closeSession() override;

  // Control channel.
  asio::awaitable<void> sendInputCommand(InputCommandMessage command) override;
  void sendDataMessage(const DataChannelEnvelope& envelope) override;
  void sendReply(const DataChannelEnvelope& envelope, std::uint64_t connectionGeneration) override;
  void configureControlChannelGuard(std::shared_ptr<ControlChannelGuard> guard) override;
  EventStream<ReceivedDataMessage> receiveDataMessages() override;
  EventStream<ICECandidateMessage> localICECandidates() override;

  // Video channel.
  void attachVideoSource(std::shared_ptr<VideoFrameSource> source) override;
  // Sends one frame, or says why it was refused.
  VideoSendResult trySendVideoFrame(const VideoFrameData& frame);
  // trySendVideoFrame for callers that take a refusal as a WebRTCSessionError.
  void sendVideoFrame(const VideoFrameData& frame) override;
  EventStream<SharedVideoFrame> receivedVideoFrames() override;
  StreamDiagnostics streamDiagnostics() const override;
  std::uint64_t videoBufferedAmount() const override;
  void configureVideoTransport(bool fragmentationEnabled, bool fecEnabled) override;
  std::int64_t recentVideoLossPermille() const override;
  void recordClientLossReport(std::int64_t permille) override;
  std::int64_t lastReportedClientLossPermille() const override;
  std::int64_t videoFrameSubscriberCount() const override;

  EventStream<ConnectionState> connectionStateUpdates() override;
  EventStream<DataChannelState> dataChannelStateUpdates() override;
  EventStream<DataChannelState> videoChannelStateUpdates() override;

  bool promoteConnection(std::uint64_t connectionGeneration) override;
  bool isAuthenticatedConnection(std::uint64_t connectionGeneration) const override;
  bool hasAuthenticatedConnection() const override;
  EventStream<std::uint64_t> connectionPromotions() override;

 private:
  class PeerConnectionDelegateAdapter;
  class DataChannelDelegateAdapter;
  class VideoChannelDelegateAdapter;

  // Where a control envelope goes: the control channel, and for media and session data the
  // promoted connection it was decided against (sent to exactly that one, or refused).
  struct ControlRoute {
    std::shared_ptr<DataChannelProtocol> channel;
    std::optional<std::uint64_t> promotedGeneration;

    bool send(Bytes bytes) const;
  };

  WebRTCSessionManager(std::shared_ptr<PeerConnectionProviding> provider,
                       WebRTCConfiguration configuration, asio::any_io_executor executor);

  void updateConnectionState(ConnectionState state);
  void updateDataChannelState(DataChannelState state);
  void updateVideoChannelState(DataChannelState state);
  // Throws dataChannelUnavailable when the channel is not open, or when `needsPromotion` and the
  // connection is not promoted.
  ControlRoute controlRoute(bool needsPromotion) const;

  // Delegate reports, already matched to the current objects by the adapters.
  void handlePeerConnectionState(PeerConnectionProtocol& connection, PeerConnectionState state);
  void handleICECandidate(PeerConnectionProtocol& connection, const ICECandidate& candidate);
  void handleRemoteDataChannel(PeerConnectionProtocol& connection,
                               std::shared_ptr<DataChannelProtocol> channel);
  void handleControlPayload(DataChannelProtocol& channel, const Bytes& data,
                            std::uint64_t generation);
  void handleControlState(DataChannelProtocol& channel, DataChannelState state);
  void handleControlConnectionEnded(DataChannelProtocol& channel, std::uint64_t generation);
  void handleVideoPacket(DataChannelProtocol& channel, const Bytes& data);
  void handleVideoState(DataChannelProtocol& channel, DataChannelState state);
  bool isCurrentPeerConnection(const PeerConnectionProtocol& connection) const;
  // The session's peer connection; notPrepared when there is none.
  std::shared_ptr<PeerConnectionProtocol> preparedPeerConnection() const;

  const std::shared_ptr<PeerConnectionProviding> peerConnectionProvider_;
  const WebRTCConfiguration configuration_;
  const Logger logger_{"com.quellbrook.transport", "PeerSession"};
  const std::shared_ptr<HostMediaSender> sender_;
  ClientMediaReceiver receiver_{logger_, receivedVideoFrameQueueCapacity};
  InboundErrorLogs inboundErrorLogs_{logger_};

  mutable std::mutex mutex_;
  std::shared_ptr<ControlChannelGuard> controlChannelGuard_;
  std::optional<Uuid> sessionID_;
  std::optional<WebRTCSessionRole> role_;
  std::shared_ptr<PeerConnectionProtocol> peerConnection_;
  // Null where the transport trusts every connection.
  std::shared_ptr<MediaGate> mediaGate_;
  std::shared_ptr<DataChannelProtocol> controlChannel_;
  std::shared_ptr<PeerConnectionDelegateAdapter> delegateAdapter_;
  std::shared_ptr<DataChannelDelegateAdapter> channelDelegateAdapter_;
  std::shared_ptr<DataChannelProtocol> videoChannel_;
  std::shared_ptr<VideoChannelDelegateAdapter> videoChannelDelegateAdapter_;
  ConnectionState connectionState_ = ConnectionState::idle;
  PeerConnectionState peerConnectionState_ = PeerConnectionState::new_;
  DataChannelState dataChannelState_ = DataChannelState::closed;

  // Taken across signing and queueing of an authenticated envelope: the guard's counter is atomic,
  // but the client refuses a counter below one it already took, so the queue must see them in
  // counter order.
  std::mutex signedSendOrderMutex_;

  Broadcaster<ICECandidateMessage> iceCandidates_{candidateQueueCapacity};
  Broadcaster<ReceivedDataMessage> dataMessages_{controlMessageQueueCapacity};
  Broadcaster<ConnectionState> connectionStates_{stateQueueCapacity};
  Broadcaster<DataChannelState> dataChannelStates_{stateQueueCapacity};
  Broadcaster<DataChannelState> videoChannelStates_{stateQueueCapacity};
  Broadcaster<std::uint64_t> promotions_{stateQueueCapacity};
};

}  // namespace norvane
