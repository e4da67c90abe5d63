#include "transport/webrtc_session_manager.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "transport/control_channel_authentication.h"
#include "transport/lan_peer_connection.h"

namespace norvane {

namespace {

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

template <class E>
const char* text(E value) {
  return rawValue(value).data();
}

}  // namespace

// ---- delegate adapters --------------------------------------------------------------------
// Each holds the manager weakly and does nothing once it is gone; the manager ignores reports
// from objects that are no longer current.

class WebRTCSessionManager::PeerConnectionDelegateAdapter : public PeerConnectionDelegate {
 public:
  explicit PeerConnectionDelegateAdapter(std::weak_ptr<WebRTCSessionManager> manager)
      : manager_(std::move(manager)) {}

  void peerConnectionDidChangeConnectionState(PeerConnectionProtocol& connection,
                                              PeerConnectionState state) override {
    if (auto m = manager_.lock()) m->handlePeerConnectionState(connection, state);
  }
  void peerConnectionDidChangeICEConnectionState(PeerConnectionProtocol& connection,
                                                 ICEConnectionState state) override {
    auto m = manager_.lock();
    if (m && m->isCurrentPeerConnection(connection))
      m->logger_.debug("ICE connection state: %s", text(state));
  }
  void peerConnectionDidChangeICEGatheringState(PeerConnectionProtocol& connection,
                                                ICEGatheringState state) override {
    auto m = manager_.lock();
    if (m && m->isCurrentPeerConnection(connection))
      m->logger_.debug("ICE gathering state: %s", text(state));
  }
  void peerConnectionDidGenerateICECandidate(PeerConnectionProtocol& connection,
                                             const ICECandidate& candidate) override {
    if (auto m = manager_.lock()) m->handleICECandidate(connection, candidate);
  }
  void peerConnectionDidOpenDataChannel(PeerConnectionProtocol& connection,
                                        std::shared_ptr<DataChannelProtocol> channel) override {
    if (auto m = manager_.lock()) m->handleRemoteDataChannel(connection, std::move(channel));
  }

 private:
  std::weak_ptr<WebRTCSessionManager> manager_;
};

class WebRTCSessionManager::DataChannelDelegateAdapter : public DataChannelDelegate {
 public:
  explicit DataChannelDelegateAdapter(std::weak_ptr<WebRTCSessionManager> manager)
      : manager_(std::move(manager)) {}

  void dataChannelDidReceiveData(DataChannelProtocol& channel, const Bytes& data) override {
    dataChannelDidReceiveFrame(channel, data, 0);
  }
  void dataChannelDidReceiveFrame(DataChannelProtocol& channel, const Bytes& data,
                                  std::uint64_t connectionGeneration) override {
    if (auto m = manager_.lock()) m->handleControlPayload(channel, data, connectionGeneration);
  }
  void dataChannelDidChangeState(DataChannelProtocol& channel, DataChannelState state) override {
    if (auto m = manager_.lock()) m->handleControlState(channel, state);
  }
  void dataChannelConnectionDidEnd(DataChannelProtocol& channel,
                                   std::uint64_t connectionGeneration) override {
    if (auto m = manager_.lock()) m->handleControlConnectionEnded(channel, connectionGeneration);
  }

 private:
  std::weak_ptr<WebRTCSessionManager> manager_;
};

class WebRTCSessionManager::VideoChannelDelegateAdapter : public DataChannelDelegate {
 public:
  explicit VideoChannelDelegateAdapter(std::weak_ptr<WebRTCSessionManager> manager)
      : manager_(std::move(manager)) {}

  void dataChannelDidReceiveData(DataChannelProtocol& channel, const Bytes& data) override {
    if (auto m = manager_.lock()) m->handleVideoPacket(channel, data);
  }
  void dataChannelDidChangeState(DataChannelProtocol& channel, DataChannelState state) override {
    if (auto m = manager_.lock()) m->handleVideoState(channel, state);
  }

 private:
  std::weak_ptr<WebRTCSessionManager> manager_;
};

// The task pulling frames from an attached producer. It runs on its own strand; cancelling ends
// its subscription there, so the frame being sent at that moment still goes out.
struct WebRTCSessionManager::VideoForwarding {
  VideoForwarding(asio::any_io_executor executor, std::shared_ptr<VideoFrameProducer> producer)
      : strand(asio::make_strand(std::move(executor))), source(std::move(producer)) {}

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<VideoFrameProducer> source;
  VideoFrameStream frames;
  std::atomic<bool> cancelled{false};
};

// ---- construction -------------------------------------------------------------------------

std::shared_ptr<WebRTCSessionManager> WebRTCSessionManager::create(
    std::shared_ptr<PeerConnectionProviding> provider, WebRTCConfiguration configuration,
    asio::any_io_executor executor) {
  return std::shared_ptr<WebRTCSessionManager>(
      new WebRTCSessionManager(std::move(provider), std::move(configuration), std::move(executor)));
}

WebRTCSessionManager::WebRTCSessionManager(std::shared_ptr<PeerConnectionProviding> provider,
                                           WebRTCConfiguration configuration,
                                           asio::any_io_executor executor)
    : peerConnectionProvider_(std::move(provider)),
      configuration_(std::move(configuration)),
      executor_(std::move(executor)) {}

WebRTCSessionManager::~WebRTCSessionManager() {
  // Subscribers' streams end in this order; the connection and channels are released, not closed.
  iceCandidates_.finish();
  dataMessages_.finish();
  connectionStates_.finish();
  dataChannelStates_.finish();
  videoChannelStates_.finish();
  videoFrames_.finish();
  promotions_.finish();
  if (videoForwardingTask_) cancelForwarding(videoForwardingTask_);
}

// ---- state --------------------------------------------------------------------------------

ConnectionState WebRTCSessionManager::connectionState() const {
  std::lock_guard lock(mutex_);
  return connectionState_;
}

PeerConnectionState WebRTCSessionManager::peerConnectionState() const {
  std::lock_guard lock(mutex_);
  return peerConnectionState_;
}

DataChannelState WebRTCSessionManager::dataChannelState() const {
  std::lock_guard lock(mutex_);
  return dataChannelState_;
}

MediaChannelReadiness WebRTCSessionManager::mediaChannelReadiness() const {
  std::lock_guard lock(mutex_);
  return MediaChannelReadiness{dataChannelState_, videoSource_ != nullptr, false};
}

// States are stored and queued under one lock so that subscribers see them in the stored order
// (queueing never calls back into the manager).
void WebRTCSessionManager::updateConnectionState(ConnectionState state) {
  std::lock_guard lock(mutex_);
  connectionState_ = state;
  connectionStates_.send(state);
}

void WebRTCSessionManager::updateDataChannelState(DataChannelState state) {
  std::lock_guard lock(mutex_);
  dataChannelState_ = state;
  dataChannelStates_.send(state);
}

void WebRTCSessionManager::updateVideoChannelState(DataChannelState state) {
  std::lock_guard lock(mutex_);
  videoChannelStates_.send(state);
}

EventStream<ConnectionState> WebRTCSessionManager::connectionStateUpdates() {
  std::lock_guard lock(mutex_);
  return connectionStates_.subscribeWith(connectionState_);
}

EventStream<DataChannelState> WebRTCSessionManager::dataChannelStateUpdates() {
  std::lock_guard lock(mutex_);
  return dataChannelStates_.subscribeWith(dataChannelState_);
}

EventStream<DataChannelState> WebRTCSessionManager::videoChannelStateUpdates() {
  std::lock_guard lock(mutex_);
  const DataChannelState current =
      videoChannel_ ? videoChannel_->readyState() : DataChannelState::closed;
  return videoChannelStates_.subscribeWith(current);
}

EventStream<ICECandidateMessage> WebRTCSessionManager::localICECandidates() {
  return iceCandidates_.subscribe();
}

EventStream<ReceivedDataMessage> WebRTCSessionManager::receiveDataMessages() {
  return dataMessages_.subscribe();
}

EventStream<std::uint64_t> WebRTCSessionManager::connectionPromotions() {
  return promotions_.subscribe();
}

// ---- sessions -----------------------------------------------------------------------------

void WebRTCSessionManager::resetSessionVideoStateLocked() {
  latestVideoFrame_.reset();
  latestBootstrapVideoFrame_.reset();
  hasLoggedFirstVideoBytes_ = false;
  lossGapEMA_ = 0;
  lossLastSeq_.reset();
  lastClientLossPermille_ = 0;
  keyframeGateArmed_ = false;
  ++keyframeGateEpoch_;
  displaysPastKeyframeGate_.clear();
}

asio::awaitable<void> WebRTCSessionManager::prepareSession(Uuid id, WebRTCSessionRole role) {
  bool live;
  std::shared_ptr<ControlChannelGuard> guard;
  bool fragmentation, fec;
  {
    std::lock_guard lock(mutex_);
    live = peerConnection_ != nullptr;
    guard = controlChannelGuard_;
    fragmentation = videoFragmentationEnabled_;
    fec = videoFECEnabled_;
  }
  if (live) {
    co_await closeSession();
    // The caller configured the guard and video options for this session just before; closing
    // the old one must not wipe them.
    std::lock_guard lock(mutex_);
    controlChannelGuard_ = guard;
    videoFragmentationEnabled_ = fragmentation;
    videoFECEnabled_ = fec;
  }

  auto adapter = std::make_shared<PeerConnectionDelegateAdapter>(weak_from_this());
  std::shared_ptr<PeerConnectionProtocol> connection;
  try {
    connection = peerConnectionProvider_->makePeerConnection(configuration_, adapter);
  } catch (const std::exception& e) {
    throw WebRTCSessionError::peerConnectionFailed(e.what());
  }
  if (!connection) throw WebRTCSessionError::peerConnectionFailed("no peer connection was made");

  auto lan = std::dynamic_pointer_cast<LANPeerConnection>(connection);
  std::shared_ptr<DataChannelProtocol> control, video;
  std::shared_ptr<DataChannelDelegateAdapter> controlAdapter;
  std::shared_ptr<VideoChannelDelegateAdapter> videoAdapter;
  if (role == WebRTCSessionRole::host) {
    if (lan) {
      lan->requirePromotionForChannel(DataChannelConfiguration::videoChannel.label);
      std::weak_ptr<WebRTCSessionManager> weakSelf = weak_from_this();
      const LANPeerConnection* raw = lan.get();
      lan->setPromotionHandler([weakSelf, raw](std::uint64_t generation) {
        if (auto self = weakSelf.lock()) self->handlePromotion(raw, generation);
      });
    }
    control = connection->createDataChannel(DataChannelConfiguration::controlChannel);
    if (control) {
      controlAdapter = std::make_shared<DataChannelDelegateAdapter>(weak_from_this());
      control->setDelegate(controlAdapter);
    }
    video = connection->createDataChannel(DataChannelConfiguration::videoChannel);
    if (video) {
      videoAdapter = std::make_shared<VideoChannelDelegateAdapter>(weak_from_this());
      video->setDelegate(videoAdapter);
    }
    // The host sends video and reads none: a peer's video-tag frames are thrown away unread.
    if (lan) lan->ignoreInboundFramesOnChannel(DataChannelConfiguration::videoChannel.label);
  }

  {
    std::lock_guard lock(mutex_);
    sessionID_ = id;
    role_ = role;
    peerConnection_ = connection;
    lanConnection_ = role == WebRTCSessionRole::host ? lan : nullptr;
    controlChannel_ = control;
    videoChannel_ = video;
    delegateAdapter_ = adapter;
    channelDelegateAdapter_ = controlAdapter;
    videoChannelDelegateAdapter_ = videoAdapter;
    peerConnectionState_ = PeerConnectionState::new_;
    dataChannelState_ = control ? control->readyState() : DataChannelState::closed;
    streamDiagnostics_ = StreamDiagnostics{};
    resetSessionVideoStateLocked();
  }
  resetReassembler();
  updateConnectionState(ConnectionState::connecting);
  logger_.info("Session prepared: %s, role: %s", id.toString().c_str(), text(role));
}

asio::awaitable<void> WebRTCSessionManager::closeSession() {
  std::shared_ptr<PeerConnectionProtocol> connection;
  std::shared_ptr<DataChannelProtocol> control, video;
  std::optional<Uuid> sessionID;
  std::shared_ptr<VideoForwarding> task;
  {
    std::lock_guard lock(mutex_);
    connection = std::exchange(peerConnection_, nullptr);
    control = std::exchange(controlChannel_, nullptr);
    video = std::exchange(videoChannel_, nullptr);
    sessionID = std::exchange(sessionID_, std::nullopt);
    task = std::exchange(videoForwardingTask_, nullptr);
    lanConnection_.reset();
    role_.reset();
    videoSource_.reset();
    delegateAdapter_.reset();
    channelDelegateAdapter_.reset();
    videoChannelDelegateAdapter_.reset();
    peerConnectionState_ = PeerConnectionState::closed;
    dataChannelState_ = DataChannelState::closed;
    controlChannelGuard_.reset();
    videoFragmentationEnabled_ = false;
    videoFECEnabled_ = false;
    resetSessionVideoStateLocked();
  }
  if (task) cancelForwarding(task);
  if (control) control->close();
  if (video) video->close();
  if (connection) connection->close();
  resetReassembler();
  summarizeInboundErrors(std::nullopt);
  updateConnectionState(ConnectionState::idle);
  updateDataChannelState(DataChannelState::closed);
  if (sessionID) logger_.info("Session closed: %s", sessionID->toString().c_str());
  co_return;
}

asio::awaitable<SessionOfferMessage> WebRTCSessionManager::createOffer(
    Uuid sessionID, StreamQualityPreset qualityPreset, std::optional<std::string> displayID) {
  const auto connection = preparedPeerConnection();
  // Each operation is made in its own statement: g++ 12 destroys temporaries of a co_await
  // full-expression twice.
  auto makeOffer = connection->createOffer(MediaConstraints::defaultOffer);
  SessionDescription offer = co_await std::move(makeOffer);
  auto setLocal = connection->setLocalDescription(offer);
  co_await std::move(setLocal);
  logger_.info("Offer created for session %s", sessionID.toString().c_str());
  SessionOfferMessage message;
  message.sessionID = sessionID;
  message.sdp = offer.sdp;
  message.requestedDisplayID = std::move(displayID);
  message.qualityPreset = qualityPreset;
  co_return message;
}

asio::awaitable<SessionAnswerMessage> WebRTCSessionManager::applyRemoteOffer(
    SessionOfferMessage offer) {
  const auto connection = preparedPeerConnection();
  auto setRemote = connection->setRemoteDescription(
      SessionDescription{SessionDescription::SDPType::offer, offer.sdp});
  co_await std::move(setRemote);
  auto makeAnswer = connection->createAnswer(MediaConstraints::defaultAnswer);
  SessionDescription answer = co_await std::move(makeAnswer);
  auto setLocal = connection->setLocalDescription(answer);
  co_await std::move(setLocal);
  {
    std::lock_guard lock(mutex_);
    sessionID_ = offer.sessionID;
  }
  logger_.info("Remote offer applied, answer created for session %s",
               offer.sessionID.toString().c_str());
  SessionAnswerMessage message;
  message.sessionID = offer.sessionID;
  message.sdp = answer.sdp;
  message.acceptedDisplayID = offer.requestedDisplayID;
  co_return message;
}

asio::awaitable<void> WebRTCSessionManager::applyRemoteAnswer(SessionAnswerMessage answer) {
  const auto connection = preparedPeerConnection();
  auto setRemote = connection->setRemoteDescription(
      SessionDescription{SessionDescription::SDPType::answer, answer.sdp});
  co_await std::move(setRemote);
  logger_.info("Remote answer applied for session %s", answer.sessionID.toString().c_str());
}

asio::awaitable<void> WebRTCSessionManager::addRemoteCandidate(ICECandidateMessage candidate) {
  const auto connection = preparedPeerConnection();
  auto add = connection->addICECandidate(
      ICECandidate{candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate});
  co_await std::move(add);
}

std::shared_ptr<PeerConnectionProtocol> WebRTCSessionManager::preparedPeerConnection() const {
  std::lock_guard lock(mutex_);
  if (!peerConnection_) throw WebRTCSessionError::notPrepared();
  return peerConnection_;
}

// ---- peer-connection reports --------------------------------------------------------------

bool WebRTCSessionManager::isCurrentPeerConnection(const PeerConnectionProtocol& connection) const {
  std::lock_guard lock(mutex_);
  return peerConnection_.get() == &connection;
}

void WebRTCSessionManager::handlePeerConnectionState(PeerConnectionProtocol& connection,
                                                     PeerConnectionState state) {
  {
    std::lock_guard lock(mutex_);
    if (peerConnection_.get() != &connection) {
      logger_.debug("Ignoring stale peer-connection state: %s", text(state));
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
    message.sessionID = sessionID_.value_or(Uuid::random());
  }
  message.sdpMid = candidate.sdpMid;
  message.sdpMLineIndex = candidate.sdpMLineIndex;
  message.candidate = candidate.candidate;
  iceCandidates_.send(message);
}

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
  updateDataChannelState(channel->readyState());
  logger_.info("Remote data channel opened: %s", label.c_str());
}

// ---- promotion ----------------------------------------------------------------------------

bool WebRTCSessionManager::promoteConnection(std::uint64_t connectionGeneration) {
  std::shared_ptr<LANPeerConnection> lan;
  {
    std::lock_guard lock(mutex_);
    lan = lanConnection_;
  }
  return lan && lan->promoteConnection(connectionGeneration);
}

bool WebRTCSessionManager::isAuthenticatedConnection(std::uint64_t connectionGeneration) const {
  std::shared_ptr<LANPeerConnection> lan;
  {
    std::lock_guard lock(mutex_);
    lan = lanConnection_;
  }
  return !lan || lan->isConnectionPromoted(connectionGeneration);
}

void WebRTCSessionManager::handlePromotion(const LANPeerConnection* connection,
                                           std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (lanConnection_.get() != connection) return;
    keyframeGateArmed_ = true;
    ++keyframeGateEpoch_;
    displaysPastKeyframeGate_.clear();
  }
  logger_.info("Connection %llu authenticated; media enabled",
               static_cast<unsigned long long>(generation));
  promotions_.send(generation);
}

bool WebRTCSessionManager::mediaAllowed(const std::shared_ptr<LANPeerConnection>& lan) const {
  return !lan || lan->isCurrentConnectionPromoted();
}

// ---- control channel ----------------------------------------------------------------------

void WebRTCSessionManager::configureControlChannelGuard(
    std::shared_ptr<ControlChannelGuard> guard) {
  std::lock_guard lock(mutex_);
  controlChannelGuard_ = std::move(guard);
}

void WebRTCSessionManager::sendDataMessage(const DataChannelEnvelope& envelope) {
  std::shared_ptr<DataChannelProtocol> channel;
  std::shared_ptr<LANPeerConnection> lan;
  std::shared_ptr<ControlChannelGuard> guard;
  {
    std::lock_guard lock(mutex_);
    channel = controlChannel_;
    lan = lanConnection_;
    guard = controlChannelGuard_;
  }
  if (!channel || channel->readyState() != DataChannelState::open)
    throw WebRTCSessionError::dataChannelUnavailable();
  // Audio is media, and the signed kinds carry session data (clipboard, terminal, files): a
  // connection that has not authenticated gets none of them.
  const bool needsPromotion = envelope.kind == DataChannelMessageKind::audioFrame ||
                              control_channel_auth::isAuthenticatedBySender(envelope.kind);
  if (needsPromotion && !mediaAllowed(lan)) {
    throw WebRTCSessionError::dataChannelUnavailable();
  }
  if (!guard || !control_channel_auth::isAuthenticatedBySender(envelope.kind)) {
    if (!channel->send(envelope.wireEncode())) throw WebRTCSessionError::dataChannelUnavailable();
    return;
  }
  std::lock_guard order(signedSendOrderMutex_);
  const auto authenticated = guard->sign(envelope);
  if (authenticated.verdict != ControlChannelVerdict::accepted)
    throw WebRTCSessionError::invalidState("Failed to authenticate control envelope");
  if (!channel->send(authenticated.envelope->wireEncode()))
    throw WebRTCSessionError::dataChannelUnavailable();
}

void WebRTCSessionManager::sendReply(const DataChannelEnvelope& envelope,
                                     std::uint64_t connectionGeneration) {
  if (control_channel_auth::isAuthenticatedBySender(envelope.kind) ||
      envelope.kind == DataChannelMessageKind::audioFrame) {
    // Signed and media kinds go only where sendDataMessage's rules let them.
    sendDataMessage(envelope);
    return;
  }
  std::shared_ptr<DataChannelProtocol> channel;
  {
    std::lock_guard lock(mutex_);
    channel = controlChannel_;
  }
  if (!channel || channel->readyState() != DataChannelState::open)
    throw WebRTCSessionError::dataChannelUnavailable();
  const Bytes bytes = envelope.wireEncode();
  const bool sent = connectionGeneration == 0
                        ? channel->send(bytes)
                        : channel->sendOnConnection(connectionGeneration, bytes);
  if (!sent) throw WebRTCSessionError::dataChannelUnavailable();
}

asio::awaitable<void> WebRTCSessionManager::sendInputCommand(InputCommandMessage command) {
  sendDataMessage(DataChannelEnvelope::inputCommand(command));
  co_return;
}

void WebRTCSessionManager::handleControlPayload(DataChannelProtocol& channel, const Bytes& data,
                                                std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (controlChannel_.get() != &channel) return;
  }
  if (static_cast<std::int64_t>(data.size()) > maxInboundControlMessageBytes) {
    inboundErrorLog(generation)
        ->error("Dropped oversized data-channel message: %ld bytes",
                static_cast<long>(data.size()));
    return;
  }
  ReceivedDataMessage message;
  try {
    message.envelope = DataChannelEnvelope::wireDecode(std::span<const std::uint8_t>(data));
  } catch (const json::DecodingError& e) {
    // The decoder's own text may quote the peer's bytes: only the kind and place are logged.
    inboundErrorLog(generation)
        ->error("Failed to decode data channel message: %s", e.summary().c_str());
    return;
  } catch (const std::exception&) {
    inboundErrorLog(generation)->error("Failed to decode data channel message");
    return;
  }
  message.connectionGeneration = generation;
  dataMessages_.send(message);
}

std::shared_ptr<RepeatedLogLines> WebRTCSessionManager::inboundErrorLog(std::uint64_t generation) {
  std::shared_ptr<RepeatedLogLines> evicted;
  std::shared_ptr<RepeatedLogLines> lines;
  std::uint64_t evictedGeneration = 0;
  {
    std::lock_guard lock(inboundErrorLogsMutex_);
    auto& entry = inboundErrorLogs_[generation];
    if (!entry) entry = std::make_shared<RepeatedLogLines>(logger_);
    lines = entry;
    // Only the current connection and one candidate are open at a time; an end report that
    // never came must not grow the table.
    if (inboundErrorLogs_.size() > maxTrackedConnections) {
      auto oldest = inboundErrorLogs_.begin();
      evictedGeneration = oldest->first;
      evicted = std::move(oldest->second);
      inboundErrorLogs_.erase(oldest);
    }
  }
  if (evicted) evicted->summarize("connection " + std::to_string(evictedGeneration));
  return lines;
}

void WebRTCSessionManager::summarizeInboundErrors(std::optional<std::uint64_t> generation) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<RepeatedLogLines>>> ended;
  {
    std::lock_guard lock(inboundErrorLogsMutex_);
    for (auto it = inboundErrorLogs_.begin(); it != inboundErrorLogs_.end();) {
      if (!generation || it->first == *generation) {
        ended.emplace_back(it->first, std::move(it->second));
        it = inboundErrorLogs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, lines] : ended) lines->summarize("connection " + std::to_string(id) + " ended");
}

void WebRTCSessionManager::handleControlConnectionEnded(DataChannelProtocol&,
                                                        std::uint64_t generation) {
  summarizeInboundErrors(generation);
}

void WebRTCSessionManager::handleControlState(DataChannelProtocol& channel,
                                              DataChannelState state) {
  {
    std::lock_guard lock(mutex_);
    if (controlChannel_.get() != &channel) return;
  }
  updateDataChannelState(state);
  logger_.info("Data channel state: %s", text(state));
}

// ---- video channel: sending ---------------------------------------------------------------

void WebRTCSessionManager::cancelForwarding(const std::shared_ptr<VideoForwarding>& task) {
  task->cancelled = true;
  asio::post(task->strand, [task] { task->frames.cancel(); });
}

asio::awaitable<void> WebRTCSessionManager::forwardFrames(
    std::weak_ptr<WebRTCSessionManager> manager, std::shared_ptr<VideoForwarding> task) {
  while (!task->cancelled) {
    std::optional<SharedVideoFrame> frame = co_await task->frames.next();
    if (!frame || task->cancelled) break;
    auto self = manager.lock();
    if (!self) break;
    try {
      self->sendVideoFrame(**frame);
    } catch (const std::exception&) {
      // A refused frame is simply lost.
    }
  }
}

void WebRTCSessionManager::attachVideoSource(std::shared_ptr<VideoFrameSource> source) {
  std::shared_ptr<VideoForwarding> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(videoForwardingTask_, nullptr);
    videoSource_ = source;
  }
  if (previous) cancelForwarding(previous);
  if (!source) {
    logger_.info("Video source detached");
    return;
  }
  if (auto producer = std::dynamic_pointer_cast<VideoFrameProducer>(source)) {
    auto task = std::make_shared<VideoForwarding>(executor_, producer);
    task->frames = producer->videoFrames();
    asio::co_spawn(task->strand, forwardFrames(weak_from_this(), task), asio::detached);
    std::lock_guard lock(mutex_);
    videoForwardingTask_ = task;
  }
  logger_.info("Video source attached: %s", source->sourceID().c_str());
}

void WebRTCSessionManager::sendVideoFrame(const VideoFrameData& frame) {
  std::shared_ptr<DataChannelProtocol> channel;
  std::shared_ptr<LANPeerConnection> lan;
  bool fragmentation, fec, gated;
  std::uint64_t gateEpoch;
  {
    std::lock_guard lock(mutex_);
    channel = videoChannel_;
    lan = lanConnection_;
    fragmentation = videoFragmentationEnabled_;
    fec = videoFECEnabled_;
    gated = keyframeGateArmed_ && !displaysPastKeyframeGate_.contains(frame.displayID);
    gateEpoch = keyframeGateEpoch_;
  }
  if (!channel || channel->readyState() != DataChannelState::open || !mediaAllowed(lan)) {
    throw WebRTCSessionError::dataChannelUnavailable();
  }
  if (!frame.isKeyframe && channel->bufferedAmount() > videoBackpressureLimitBytes) {
    throw WebRTCSessionError::invalidState("Video channel backpressure limit reached");
  }
  // A decoder on a newly authenticated connection can only start from a keyframe.
  if (!frame.isKeyframe && gated)
    throw WebRTCSessionError::invalidState(std::string(videoAwaitingKeyframeReason));

  std::vector<Bytes> packets;
  if (fragmentation) {
    packets = frame.wirePackets(maxVideoPacketBytes, fec);
    if (packets.empty())
      throw WebRTCSessionError::invalidState("Video frame exceeds fragmentation limits");
  } else {
    packets.push_back(frame.wireEncode());
  }
  std::uint64_t total = 0;
  for (const auto& packet : packets) {
    if (!channel->send(packet)) throw WebRTCSessionError::dataChannelUnavailable();
    total += packet.size();
  }
  if (frame.isKeyframe) {
    std::lock_guard lock(mutex_);
    if (keyframeGateEpoch_ == gateEpoch) displaysPastKeyframeGate_.insert(frame.displayID);
  }
  recordSentVideoFrame(total);
}

void WebRTCSessionManager::recordSentVideoFrame(std::uint64_t byteCount) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = streamDiagnostics_.framesSent == 0;
    streamDiagnostics_.framesSent += 1;
    streamDiagnostics_.bytesSent += byteCount;
    streamDiagnostics_.lastFrameSentAt = Date::now();
  }
  if (first)
    logger_.info("First video frame sent over TCP: %ld bytes", static_cast<long>(byteCount));
}

StreamDiagnostics WebRTCSessionManager::streamDiagnostics() const {
  std::lock_guard lock(mutex_);
  return streamDiagnostics_;
}

std::uint64_t WebRTCSessionManager::videoBufferedAmount() const {
  std::lock_guard lock(mutex_);
  return videoChannel_ ? videoChannel_->bufferedAmount() : 0;
}

void WebRTCSessionManager::configureVideoTransport(bool fragmentationEnabled, bool fecEnabled) {
  std::lock_guard lock(mutex_);
  videoFragmentationEnabled_ = fragmentationEnabled;
  videoFECEnabled_ = fragmentationEnabled && fecEnabled;  // parity needs fragments
}

void WebRTCSessionManager::recordClientLossReport(std::int64_t permille) {
  std::lock_guard lock(mutex_);
  lastClientLossPermille_ = std::clamp<std::int64_t>(permille, 0, 1000);
}

std::int64_t WebRTCSessionManager::lastReportedClientLossPermille() const {
  std::lock_guard lock(mutex_);
  return lastClientLossPermille_;
}

std::int64_t WebRTCSessionManager::recentVideoLossPermille() const {
  double gap;
  {
    std::lock_guard lock(mutex_);
    gap = lossGapEMA_;
  }
  const double permille = std::round(gap / (gap + 1.0) * 1000.0);
  return static_cast<std::int64_t>(std::clamp(permille, 0.0, 1000.0));
}

// ---- video channel: receiving -------------------------------------------------------------

void WebRTCSessionManager::resetReassembler() {
  std::lock_guard lock(reassemblerMutex_);
  videoFrameReassembler_ = VideoFrameReassembler();
}

void WebRTCSessionManager::handleVideoPacket(DataChannelProtocol& channel, const Bytes& data) {
  {
    std::lock_guard lock(mutex_);
    if (videoChannel_.get() != &channel) return;
    // Nothing on the host reads video: a peer's frames are never reassembled or kept.
    if (role_ == WebRTCSessionRole::host) return;
  }
  std::optional<VideoFrameData> decoded;
  try {
    std::lock_guard lock(reassemblerMutex_);
    decoded = videoFrameReassembler_.ingest(data);
  } catch (const std::exception& e) {
    logger_.error("Failed to decode video frame: %s", e.what());
    return;
  }
  if (!decoded) return;
  if (!std::isfinite(decoded->presentationTimestamp)) {
    logger_.error("Dropped video frame with non-finite presentationTimestamp");
    return;
  }
  auto frame = std::make_shared<const VideoFrameData>(std::move(*decoded));
  bool logFirst = false;
  std::uint64_t framesReceived;
  {
    std::lock_guard lock(mutex_);
    if (!hasLoggedFirstVideoBytes_) {
      hasLoggedFirstVideoBytes_ = true;
      logFirst = true;
    }
    auto& d = streamDiagnostics_;
    d.framesReceived += 1;
    d.bytesReceived += data.size();
    if (!lossLastSeq_) {
      lossLastSeq_ = frame->sequenceNumber;
    } else if (frame->sequenceNumber > *lossLastSeq_) {
      const double gap = static_cast<double>(frame->sequenceNumber - *lossLastSeq_ - 1);
      lossGapEMA_ = lossSmoothingOldWeight * lossGapEMA_ + lossSmoothingNewWeight * gap;
      lossLastSeq_ = frame->sequenceNumber;
    }
    const Date now = Date::now();
    if (!d.firstFrameReceivedAt) d.firstFrameReceivedAt = now;
    d.lastFrameReceivedAt = now;
    d.receivingState = VideoReceivingState::receiving;
    latestVideoFrame_ = frame;
    if (frame->isKeyframe && frame->parameterSets) {
      d.keyframesReceived += 1;
      latestBootstrapVideoFrame_ = frame;
    }
    framesReceived = d.framesReceived;
  }
  if (logFirst) {
    logger_.info("First video bytes received: %ld bytes, codec=%hhu, seq=%llu",
                 static_cast<long>(data.size()), static_cast<unsigned char>(frame->codec),
                 static_cast<unsigned long long>(frame->sequenceNumber));
  }
  if (videoFrames_.subscriberCount() > 0) {
    videoFrames_.send(frame);
  } else if (framesReceived == 1 || framesReceived == 5 || framesReceived == 30) {
    logger_.error(
        "Video frame arrived but nobody subscribes to received frames (framesReceived=%llu) — "
        "subscribers not yet "
        "registered or were cancelled",
        static_cast<unsigned long long>(framesReceived));
  }
}

void WebRTCSessionManager::handleVideoState(DataChannelProtocol& channel, DataChannelState state) {
  {
    std::lock_guard lock(mutex_);
    if (videoChannel_.get() != &channel) return;
    if (state == DataChannelState::open &&
        streamDiagnostics_.receivingState == VideoReceivingState::idle) {
      streamDiagnostics_.receivingState = VideoReceivingState::waitingForFirstFrame;
    }
  }
  logger_.info("Video data channel state: %s", text(state));
  updateVideoChannelState(state);
}

EventStream<SharedVideoFrame> WebRTCSessionManager::receivedVideoFrames() {
  std::vector<SharedVideoFrame> replay;
  EventStream<SharedVideoFrame> stream;
  std::int64_t total;
  {
    std::lock_guard lock(mutex_);
    if (latestBootstrapVideoFrame_) replay.push_back(latestBootstrapVideoFrame_);
    if (latestVideoFrame_ &&
        std::none_of(replay.begin(), replay.end(), [&](const SharedVideoFrame& f) {
          return f->sequenceNumber == latestVideoFrame_->sequenceNumber;
        })) {
      replay.push_back(latestVideoFrame_);
    }
    stream = videoFrames_.subscribeWithItems(replay);
    total = static_cast<std::int64_t>(videoFrames_.subscriberCount());
  }
  logger_.info(
      "receivedVideoFrames: subscriber registered (total=%ld, replaying %ld cached frame(s))",
      static_cast<long>(total), static_cast<long>(replay.size()));
  return stream;
}

std::int64_t WebRTCSessionManager::videoFrameSubscriberCount() const {
  return static_cast<std::int64_t>(videoFrames_.subscriberCount());
}

}  // namespace norvane
