#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/display_layout_provider.h"
#include "diagnostics/event_log_store.h"
#include "discovery/session_coordinator_signaling.h"
#include "encode_engine/encoder_pipeline.h"
#include "input_control/input_injection_service.h"
#include "permissions/permission_service.h"
#include "permissions/trusted_peer_store.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

namespace placeholder_detail {

// Capture and encoder both name their state stream stateChanges(), with different types, so one
// class cannot override both: each gets its own base.
class CaptureEngine : public CaptureEngineProtocol {
 public:
  using CaptureEngineProtocol::startCapture;
  bool isCapturing() const override { return false; }
  CaptureState captureState() const override { return CaptureState::stopped; }
  CaptureDiagnostics diagnostics() const override { return {}; }
  void startCapture(const std::string&, StreamQualityPreset, bool) override {}
  void startCapture(const std::string&, StreamQualityPreset, bool, StreamDynamicRange) override {}
  void stopCapture() override {}
  void setFrameReceiver(const std::shared_ptr<CaptureFrameReceiver>&) override {}
  void setAudioReceiver(const std::shared_ptr<CaptureAudioReceiver>&) override {}
  // Delivers stopped, then ends.
  Broadcaster<CaptureState>::Subscription stateChanges() override;
};

class EncoderPipeline : public EncoderPipelineProtocol {
 public:
  bool isEncoding() const override { return false; }
  EncoderState encoderState() const override { return EncoderState::idle; }
  EncoderDiagnostics encoderDiagnostics() const override { return {}; }
  void configure(const DisplayDescriptor&, StreamQualityPreset, EncodedFrameCodec) override {}
  void reconfigure(const DisplayDescriptor&, StreamQualityPreset, EncodedFrameCodec) override {}
  void configure(const DisplayDescriptor&, StreamQualityPreset, EncodedFrameCodec,
                 StreamDynamicRange) override {}
  void reconfigure(const DisplayDescriptor&, StreamQualityPreset, EncodedFrameCodec,
                   StreamDynamicRange) override {}
  void startEncoding() override {}
  void flush() override {}
  void stopEncoding() override {}
  void setEncodedFrameReceiver(const std::shared_ptr<EncodedFrameReceiver>&) override {}
  // Delivers idle, then ends.
  Broadcaster<EncoderState>::Subscription stateChanges() override;
  void forceKeyframe() override {}
};

}  // namespace placeholder_detail

// A stand-in for the host's services with neutral answers and no effects: nothing is captured,
// encoded, sent, stored or injected; every permission is unknown; the display layout is
// DisplayLayout::placeholder(). State streams deliver their one neutral value and end, other
// streams end at once. The host itself never creates it. Holds no state: any thread may use it.
class PlaceholderHostServices final : public WebRTCSessionManaging,
                                      public SessionCoordinatorSignaling,
                                      public EventLogStoreProtocol,
                                      public TrustedPeerStoreProtocol,
                                      public PermissionServiceProtocol,
                                      public InputInjectionServiceProtocol,
                                      public DisplayLayoutProviding,
                                      public placeholder_detail::EncoderPipeline,
                                      public placeholder_detail::CaptureEngine {
 public:
  // Peer transport.
  ConnectionState connectionState() const override { return ConnectionState::idle; }
  PeerConnectionState peerConnectionState() const override { return PeerConnectionState::closed; }
  DataChannelState dataChannelState() const override { return DataChannelState::closed; }
  MediaChannelReadiness mediaChannelReadiness() const override { return {}; }
  asio::awaitable<void> prepareSession(Uuid, WebRTCSessionRole) override;
  // The session identifier and preset given, nothing else; the display is not used.
  asio::awaitable<SessionOfferMessage> createOffer(Uuid sessionID,
                                                   StreamQualityPreset qualityPreset,
                                                   std::optional<std::string>) override;
  // The offer's session identifier, nothing else.
  asio::awaitable<SessionAnswerMessage> applyRemoteOffer(SessionOfferMessage offer) override;
  asio::awaitable<void> applyRemoteAnswer(SessionAnswerMessage) override;
  asio::awaitable<void> addRemoteCandidate(ICECandidateMessage) override;
  asio::awaitable<void> closeSession() override;
  asio::awaitable<void> sendInputCommand(InputCommandMessage) override;
  void sendDataMessage(const DataChannelEnvelope&) override {}
  void configureControlChannelGuard(std::shared_ptr<ControlChannelGuard>) override {}
  EventStream<ReceivedDataMessage> receiveDataMessages() override { return {}; }
  EventStream<ICECandidateMessage> localICECandidates() override { return {}; }
  void attachVideoSource(std::shared_ptr<VideoFrameSource>) override {}
  void sendVideoFrame(const VideoFrameData&) override {}
  EventStream<SharedVideoFrame> receivedVideoFrames() override { return {}; }
  StreamDiagnostics streamDiagnostics() const override { return {}; }
  std::int64_t videoFrameSubscriberCount() const override { return 0; }
  // Deliver idle and closed, then end.
  EventStream<ConnectionState> connectionStateUpdates() override;
  EventStream<DataChannelState> dataChannelStateUpdates() override;
  EventStream<DataChannelState> videoChannelStateUpdates() override { return {}; }

  // Signaling: nothing listens; a listener "binds" the port it is asked for.
  void setLocalPeer(const SignalingPeer&) override {}
  std::uint16_t startListening(std::uint16_t port) override { return port; }
  SignalingMessageStream receiveMessages() override { return {}; }
  void stopListening() override {}
  void disconnect() override {}
  void dropCurrentConnection() override {}
  void dropConnection(std::uint64_t) override {}
  bool isConnectionOpen(std::uint64_t) const override { return false; }
  ConnectionHold holdConnection(std::uint64_t) override { return ConnectionHold::closed; }
  void releaseConnection(std::uint64_t) override {}
  asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage,
                                             std::optional<std::uint64_t>) override;
  asio::awaitable<void> sendAnswer(const SessionAnswerMessage&, const ClientIdentity&,
                                   std::optional<std::uint64_t>) override;

  // Event log.
  void append(EventLogItem) override {}
  std::vector<EventLogItem> recentItems(std::int64_t) override { return {}; }
  void removeAll() override {}

  // Trusted peers.
  std::vector<TrustedPeer> trustedPeers() override { return {}; }
  void trustPeer(const TrustedPeer&) override {}
  void revokePeer(const Uuid&) override {}

  // Permissions: every kind unknown, never checked; the rows and Settings are the defaults.
  asio::awaitable<std::vector<PermissionState>> currentStates() override;
  asio::awaitable<PermissionState> refreshState(PermissionKind kind) override;
  asio::awaitable<PermissionState> requestPermission(PermissionKind kind) override;

  // Input.
  asio::awaitable<void> inject(InputCommand) override;
  asio::awaitable<void> perform(ShortcutCommand) override;

  // Displays.
  DisplayLayout currentDisplayLayout() override { return DisplayLayout::placeholder(); }
};

}  // namespace norvane
