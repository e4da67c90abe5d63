/*
 * Takes in what the delegate adapters report and connects the public video calls to the sender and
 * receiver. Handlers compare the reporting object with the current one under mutex_, so late
 * reports from a replaced or closed session change nothing; only the end of a control connection
 * is handled without that check. They unlock before they publish. Control payloads are measured,
 * decoded and queued for receiveDataMessages, while video packets reach the receiver on a client
 * and are dropped on a host.
 */
#include "transport/webrtc_session_manager.h"
#include "transport/webrtc_session_manager_delegates.h"

// The manager's side of the delegate reports, and the channels' traffic apart from the outbound
// control envelopes.

namespace norvane {

namespace {

// Folds six transport states into four: a new connection counts as connecting, a closed one as
// disconnected. It never yields idle, which closeSession sends itself. With no default label the
// compiler can warn about an unhandled enumerator; the last return serves values outside the enum.
ConnectionState mappedConnectionState(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::new_:
    case PeerConnectionState::connecting:
      return ConnectionState::connecting;
    case PeerConnectionState::connected:
      return ConnectionState::connected;
    case PeerConnectionState::disconnected:
    case PeerConnectionState::closed:
      return ConnectionState::disconnected;
    case PeerConnectionState::failed:
      return ConnectionState::failed;
  }
  return ConnectionState::disconnected;
}

}  // namespace

// The answer may be outdated as soon as the lock is released, so handlers that go on to use
// session fields repeat the comparison inside their own locked block.
bool WebRTCSessionManager::isCurrentPeerConnection(const PeerConnectionProtocol& connection) const {
  std::lock_guard lock(mutex_);
  return peerConnection_.get() == &connection;
}

void WebRTCSessionManager::handlePeerConnectionState(PeerConnectionProtocol& connection,
                                                     PeerConnectionState state) {
  {
    std::lock_guard lock(mutex_);
    if (peerConnection_.get() != &connection) {
      logger_.debug("Ignoring stale peer-connection state: %s", stateText(state));
      return;
    }
    peerConnectionState_ = state;
  }
  updateConnectionState(mappedConnectionState(state));
}

void WebRTCSessionManager::handleICECandidate(PeerConnectionProtocol& connection,
                                              const ICECandidate& candidate) {
  ICECandidateMessage message;
  {
    std::lock_guard lock(mutex_);
    if (peerConnection_.get() != &connection) return;
    // The id is set and cleared together with peerConnection_, so for a current connection the
    // random id is only a fallback.
    message.sessionID = sessionID_.value_or(Uuid::random());
  }
  message.sdpMid = candidate.sdpMid;
  message.sdpMLineIndex = candidate.sdpMLineIndex;
  message.candidate = candidate.candidate;
  iceCandidates_.send(message);
}

// The client's counterpart to the channel creation in prepareSession. The video label selects the
// video channel and any other label is taken as the control channel. A later channel of the same
// sort replaces the earlier one, whose reports then no longer match.
void WebRTCSessionManager::handleRemoteDataChannel(PeerConnectionProtocol& connection,
                                                   std::shared_ptr<DataChannelProtocol> channel) {
  if (!channel) return;
  const std::string label = channel->label();
  bool host;
  {
    std::lock_guard lock(mutex_);
    if (peerConnection_.get() != &connection) return;
    host = role_ == WebRTCSessionRole::host;
  }
  // The host opened both of its channels itself; a channel the peer "opens" (a frame on an
  // unknown tag) must not replace them, or any connection could take the session's video.
  if (host) {
    logger_.error("Ignoring data channel opened by the remote end: %s", label.c_str());
    return;
  }
  if (label == DataChannelConfiguration::videoChannel.label) {
    auto adapter = std::make_shared<VideoChannelDelegateAdapter>(weak_from_this());
    channel->setDelegate(adapter);
    {
      std::lock_guard lock(mutex_);
      videoChannel_ = channel;
      videoChannelDelegateAdapter_ = adapter;
    }
    logger_.info("Remote video data channel opened");
    updateVideoChannelState(DataChannelState::open);
    return;
  }
  auto adapter = std::make_shared<DataChannelDelegateAdapter>(weak_from_this());
  channel->setDelegate(adapter);
  {
    std::lock_guard lock(mutex_);
    controlChannel_ = channel;
    channelDelegateAdapter_ = adapter;
  }
  // Read from the channel after it was stored, because a change reported between setDelegate and
  // the block above did not match controlChannel_ and was dropped.
  updateDataChannelState(channel->readyState());
  logger_.info("Remote data channel opened: %s", label.c_str());
}

// The size is checked before decoding, so an oversized message costs no parsing: 131072 bytes
// pass, 131073 are dropped. A bad message is logged under its connection's generation and
// discarded, and the channel stays open.
void WebRTCSessionManager::handleControlPayload(DataChannelProtocol& channel, const Bytes& data,
                                                std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (controlChannel_.get() != &channel) return;
  }
  if (static_cast<std::int64_t>(data.size()) > maxInboundControlMessageBytes) {
    inboundErrorLogs_.of(generation)
        ->error("Dropped oversized data-channel message: %ld bytes",
                static_cast<long>(data.size()));
    return;
  }
  ReceivedDataMessage message;
  try {
    message.envelope = DataChannelEnvelope::wireDecode(std::span<const std::uint8_t>(data));
  } catch (const json::DecodingError& e) {
    // The decoder's own text may quote the peer's bytes: only the kind and place are logged.
    inboundErrorLogs_.of(generation)
        ->error("Failed to decode data channel message: %s", e.summary().c_str());
    return;
  } catch (const std::exception&) {
    // No exception text here either, since it might quote the peer's bytes as well.
    inboundErrorLogs_.of(generation)->error("Failed to decode data channel message");
    return;
  }
  // Lets the consumer name the connection that spoke when it calls sendReply or promoteConnection.
  message.connectionGeneration = generation;
  dataMessages_.send(std::move(message));
}

// Needs no match with controlChannel_, because the logs are kept by generation and not by channel.
void WebRTCSessionManager::handleControlConnectionEnded(DataChannelProtocol&,
                                                        std::uint64_t generation) {
  inboundErrorLogs_.summarize(generation);
}

void WebRTCSessionManager::handleControlState(DataChannelProtocol& channel,
                                              DataChannelState state) {
  {
    std::lock_guard lock(mutex_);
    if (controlChannel_.get() != &channel) return;
  }
  updateDataChannelState(state);
  logger_.info("Data channel state: %s", stateText(state));
}

VideoSendResult WebRTCSessionManager::trySendVideoFrame(const VideoFrameData& frame) {
  return sender_->send(frame);
}

// channelClosed and notPromoted become the same error, and the last three refusals share the kind
// invalidState and differ only in text. A caller that must tell them apart should use
// trySendVideoFrame.
void WebRTCSessionManager::sendVideoFrame(const VideoFrameData& frame) {
  switch (trySendVideoFrame(frame)) {
    case VideoSendResult::sent:
      return;
    case VideoSendResult::channelClosed:
    case VideoSendResult::notPromoted:
      throw WebRTCSessionError::dataChannelUnavailable();
    case VideoSendResult::backpressure:
      throw WebRTCSessionError::invalidState("Video channel backpressure limit reached");
    case VideoSendResult::awaitingKeyframe:
      throw WebRTCSessionError::invalidState(std::string(videoAwaitingKeyframeReason));
    case VideoSendResult::tooLarge:
      throw WebRTCSessionError::invalidState("Video frame exceeds fragmentation limits");
  }
}

void WebRTCSessionManager::attachVideoSource(std::shared_ptr<VideoFrameSource> source) {
  sender_->attachSource(std::move(source));
}

// Sender and receiver each add their own counters, one after the other, so the result is not a
// snapshot of a single instant.
StreamDiagnostics WebRTCSessionManager::streamDiagnostics() const {
  StreamDiagnostics diagnostics;
  sender_->addSentCounters(diagnostics);
  receiver_.addReceivedCounters(diagnostics);
  return diagnostics;
}

std::uint64_t WebRTCSessionManager::videoBufferedAmount() const {
  return sender_->bufferedAmount();
}

void WebRTCSessionManager::configureVideoTransport(bool fragmentationEnabled, bool fecEnabled) {
  sender_->configure(fragmentationEnabled, fecEnabled);
}

// This figure comes from the client and is kept by the sender, whereas recentVideoLossPermille is
// what this side's own receiver measured. Both are in thousandths: 25 means 2.5 percent.
void WebRTCSessionManager::recordClientLossReport(std::int64_t permille) {
  sender_->recordClientLossReport(permille);
}

std::int64_t WebRTCSessionManager::lastReportedClientLossPermille() const {
  return sender_->lastClientLossPermille();
}

std::int64_t WebRTCSessionManager::recentVideoLossPermille() const {
  return receiver_.recentLossPermille();
}

void WebRTCSessionManager::handleVideoPacket(DataChannelProtocol& channel, const Bytes& data) {
  {
    std::lock_guard lock(mutex_);
    if (videoChannel_.get() != &channel) return;
    // Nothing on the host reads video: a peer's frames are never reassembled or kept.
    if (role_ == WebRTCSessionRole::host) return;
  }
  // Called after unlocking, so work on a packet does not hold up other users of mutex_.
  receiver_.receivePacket(data);
}

void WebRTCSessionManager::handleVideoState(DataChannelProtocol& channel, DataChannelState state) {
  {
    std::lock_guard lock(mutex_);
    if (videoChannel_.get() != &channel) return;
  }
  // The receiver learns of the opening before subscribers do, so one that reacts to the open state
  // finds the receiver already told.
  if (state == DataChannelState::open) receiver_.channelOpened();
  logger_.info("Video data channel state: %s", stateText(state));
  updateVideoChannelState(state);
}

EventStream<SharedVideoFrame> WebRTCSessionManager::receivedVideoFrames() {
  return receiver_.subscribe();
}

std::int64_t WebRTCSessionManager::videoFrameSubscriberCount() const {
  return static_cast<std::int64_t>(receiver_.subscriberCount());
}

}  // namespace norvane
