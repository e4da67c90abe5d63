#pragma once

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "async/broadcaster.h"
#include "logging/logger.h"
#include "logging/repeated_log_lines.h"
#include "transport/peer_connection_interfaces.h"
#include "transport/video_frame_reassembler.h"
#include "transport/webrtc_session_error.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

class LANPeerConnection;

// The peer session of one client at a time: makes the peer connection, opens the "control" and
// "video" channels, negotiates, sends and receives control envelopes and video frames, and
// republishes the states. One per process; every session reuses it. All operations may be called
// from any thread; one mutex guards the fields and is never held while calling out, apart from
// reading a channel's state or buffered amount (manager lock before channel lock).
//
// On the LAN transport a new TCP connection gets no media until its control channel
// authenticated: video is sent only to a promoted connection, "audioFrame" envelopes are
// withheld from an unpromoted one, and after each promotion delta frames of a display are held
// back until a keyframe of that display went out.
class WebRTCSessionManager : public WebRTCSessionManaging,
                             public std::enable_shared_from_this<WebRTCSessionManager> {
 public:
  static constexpr std::int64_t maxInboundControlMessageBytes = 131072;
  static constexpr std::int64_t maxVideoPacketBytes = 262144;
  // Delta frames are refused while more than this many bytes wait in the video channel.
  static constexpr std::uint64_t videoBackpressureLimitBytes = 8388608;
  static constexpr double lossSmoothingOldWeight = 0.9;
  static constexpr double lossSmoothingNewWeight = 0.1;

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
  EventStream<std::uint64_t> connectionPromotions() override;

 private:
  class PeerConnectionDelegateAdapter;
  class DataChannelDelegateAdapter;
  class VideoChannelDelegateAdapter;
  struct VideoForwarding;

  WebRTCSessionManager(std::shared_ptr<PeerConnectionProviding> provider,
                       WebRTCConfiguration configuration, asio::any_io_executor executor);

  void updateConnectionState(ConnectionState state);
  void updateDataChannelState(DataChannelState state);
  void updateVideoChannelState(DataChannelState state);
  void resetSessionVideoStateLocked();
  void recordSentVideoFrame(std::uint64_t byteCount);
  static void cancelForwarding(const std::shared_ptr<VideoForwarding>& task);
  static asio::awaitable<void> forwardFrames(std::weak_ptr<WebRTCSessionManager> manager,
                                             std::shared_ptr<VideoForwarding> task);
  // True when media may go to the current connection (always, off the LAN transport).
  bool mediaAllowed(const std::shared_ptr<LANPeerConnection>& lan) const;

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
  void resetReassembler();
  void handlePromotion(const LANPeerConnection* connection, std::uint64_t generation);
  bool isCurrentPeerConnection(const PeerConnectionProtocol& connection) const;
  // The session's peer connection; notPrepared when there is none.
  std::shared_ptr<PeerConnectionProtocol> preparedPeerConnection() const;

  const std::shared_ptr<PeerConnectionProviding> peerConnectionProvider_;
  const WebRTCConfiguration configuration_;
  const asio::any_io_executor executor_;
  const Logger logger_{"com.quellbrook.transport", "PeerSession"};

  mutable std::mutex mutex_;
  std::shared_ptr<ControlChannelGuard> controlChannelGuard_;
  std::optional<Uuid> sessionID_;
  std::optional<WebRTCSessionRole> role_;
  std::shared_ptr<PeerConnectionProtocol> peerConnection_;
  // The same object as peerConnection_ when it is a LAN connection (promotion rules apply).
  std::shared_ptr<LANPeerConnection> lanConnection_;
  std::shared_ptr<DataChannelProtocol> controlChannel_;
  std::shared_ptr<VideoFrameSource> videoSource_;
  std::shared_ptr<PeerConnectionDelegateAdapter> delegateAdapter_;
  std::shared_ptr<DataChannelDelegateAdapter> channelDelegateAdapter_;
  std::shared_ptr<DataChannelProtocol> videoChannel_;
  std::shared_ptr<VideoChannelDelegateAdapter> videoChannelDelegateAdapter_;
  ConnectionState connectionState_ = ConnectionState::idle;
  PeerConnectionState peerConnectionState_ = PeerConnectionState::new_;
  DataChannelState dataChannelState_ = DataChannelState::closed;
  StreamDiagnostics streamDiagnostics_;
  SharedVideoFrame latestVideoFrame_;
  SharedVideoFrame latestBootstrapVideoFrame_;
  bool hasLoggedFirstVideoBytes_ = false;
  bool videoFragmentationEnabled_ = false;
  bool videoFECEnabled_ = false;
  double lossGapEMA_ = 0;
  std::optional<std::uint64_t> lossLastSeq_;
  std::int64_t lastClientLossPermille_ = 0;
  std::shared_ptr<VideoForwarding> videoForwardingTask_;
  // Keyframe gate after a promotion: armed until each display sent a keyframe; the epoch moves
  // with every promotion so a keyframe sent across one does not open the gate.
  bool keyframeGateArmed_ = false;
  std::uint64_t keyframeGateEpoch_ = 0;
  std::set<std::uint8_t> displaysPastKeyframeGate_;

  // Taken across signing and queueing of an authenticated envelope: the guard's counter is atomic,
  // but the client refuses a counter below one it already took, so the queue must see them in
  // counter order.
  std::mutex signedSendOrderMutex_;

  // The reassembler is fed by the receive handler (client role only; the host reads no video);
  // two TCP connections deliver on different strands, so it has its own lock. Reset with the
  // session.
  std::mutex reassemblerMutex_;
  VideoFrameReassembler videoFrameReassembler_;

  // Errors a peer's connection causes (undecodable or oversized control messages) are logged
  // once per kind and connection and summarised when the connection ends.
  std::shared_ptr<RepeatedLogLines> inboundErrorLog(std::uint64_t generation);
  // Summarises the lines of one connection, or of all when none is named.
  void summarizeInboundErrors(std::optional<std::uint64_t> generation);
  static constexpr std::size_t maxTrackedConnections = 4;
  std::mutex inboundErrorLogsMutex_;
  std::map<std::uint64_t, std::shared_ptr<RepeatedLogLines>> inboundErrorLogs_;

  Broadcaster<ICECandidateMessage> iceCandidates_{candidateQueueCapacity};
  Broadcaster<ReceivedDataMessage> dataMessages_{controlMessageQueueCapacity};
  Broadcaster<ConnectionState> connectionStates_{stateQueueCapacity};
  Broadcaster<DataChannelState> dataChannelStates_{stateQueueCapacity};
  Broadcaster<DataChannelState> videoChannelStates_{stateQueueCapacity};
  Broadcaster<SharedVideoFrame> videoFrames_{receivedVideoFrameQueueCapacity};
  Broadcaster<std::uint64_t> promotions_{stateQueueCapacity};
};

}  // namespace norvane
