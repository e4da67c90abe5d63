/*
 * Runs a session from preparation through negotiation and control sending to its close.
 * prepareSession installs the connection and channels, the offer, answer and candidate calls need
 * them, and closeSession takes them out again. Methods copy the shared pointers they need under
 * mutex_ and use them after unlocking, so a concurrent close cannot destroy an object in use. An
 * outbound envelope first gets a route from controlRoute, which fixes the channel and any promoted
 * connection, and is then signed if its kind and the guard call for it.
 */
#include "transport/webrtc_session_manager.h"

#include "transport/control_channel_authentication.h"
#include "transport/webrtc_session_manager_delegates.h"

namespace norvane {

// Uses plain new because make_shared cannot reach the private constructor. The manager must be
// owned by a shared_ptr, since the adapters are made from weak_from_this().
std::shared_ptr<WebRTCSessionManager> WebRTCSessionManager::create(
    std::shared_ptr<PeerConnectionProviding> provider, WebRTCConfiguration configuration,
    asio::any_io_executor executor) {
  return std::shared_ptr<WebRTCSessionManager>(
      new WebRTCSessionManager(std::move(provider), std::move(configuration), std::move(executor)));
}

// sender_ can take logger_ here because logger_ is declared before it in the class; members are
// built in declaration order, so moving either declaration would break this.
WebRTCSessionManager::WebRTCSessionManager(std::shared_ptr<PeerConnectionProviding> provider,
                                           WebRTCConfiguration configuration,
                                           asio::any_io_executor executor)
    : peerConnectionProvider_(std::move(provider)),
      configuration_(std::move(configuration)),
      sender_(std::make_shared<HostMediaSender>(std::move(executor), logger_)) {}

WebRTCSessionManager::~WebRTCSessionManager() {
  // Subscribers' streams end in this order (received frames with the receiver); the connection
  // and channels are released, not closed.
  iceCandidates_.finish();
  dataMessages_.finish();
  connectionStates_.finish();
  dataChannelStates_.finish();
  videoChannelStates_.finish();
  promotions_.finish();
  sender_->endSession();
}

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

// The sender is asked before the lock is taken, so mutex_ is not held during a call into it. The
// attached flag and the channel state may therefore come from slightly different moments.
MediaChannelReadiness WebRTCSessionManager::mediaChannelReadiness() const {
  const bool attached = sender_->hasSource();
  std::lock_guard lock(mutex_);
  return MediaChannelReadiness{dataChannelState_, attached, false};
}

// States are stored and queued under one lock so that subscribers see them in the stored order
// (queueing never calls back into the manager).
void WebRTCSessionManager::updateConnectionState(ConnectionState state) {
  // mutex_ is not recursive: a caller must have released it before using this or either of the
  // next two methods.
  std::lock_guard lock(mutex_);
  connectionState_ = state;
  connectionStates_.send(state);
}

void WebRTCSessionManager::updateDataChannelState(DataChannelState state) {
  std::lock_guard lock(mutex_);
  dataChannelState_ = state;
  dataChannelStates_.send(state);
}

// Queues the state without storing it; videoChannelStateUpdates asks the channel itself for the
// present value.
void WebRTCSessionManager::updateVideoChannelState(DataChannelState state) {
  std::lock_guard lock(mutex_);
  videoChannelStates_.send(state);
}

// Reading the state and subscribing share the lock that updateConnectionState takes, so no change
// can fall between the value given to subscribeWith and the first one queued afterwards.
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

// Candidates, received messages and promotions are events without a current value, so these three
// subscriptions pass no starting value and do not take mutex_.
EventStream<ICECandidateMessage> WebRTCSessionManager::localICECandidates() {
  return iceCandidates_.subscribe();
}

EventStream<ReceivedDataMessage> WebRTCSessionManager::receiveDataMessages() {
  return dataMessages_.subscribe();
}

EventStream<std::uint64_t> WebRTCSessionManager::connectionPromotions() {
  return promotions_.subscribe();
}

// Closes a previous session if there is one, builds the new objects in locals and then stores them
// in one locked step, so other threads never see half of the fields replaced. If making the
// connection fails, the old session is already gone and none takes its place.
asio::awaitable<void> WebRTCSessionManager::prepareSession(Uuid id, WebRTCSessionRole role) {
  bool live;
  std::shared_ptr<ControlChannelGuard> guard;
  {
    std::lock_guard lock(mutex_);
    live = peerConnection_ != nullptr;
    guard = controlChannelGuard_;
  }
  if (live) {
    // The caller configured the guard and video options for this session just before; closing
    // the old one must not wipe them.
    const auto [fragmentation, fec] = sender_->options();
    co_await closeSession();
    sender_->configure(fragmentation, fec);
    std::lock_guard lock(mutex_);
    controlChannelGuard_ = guard;
  }

  // The adapter gets a weak pointer because the manager owns it through delegateAdapter_; a strong
  // pointer back would form a cycle and the manager would never be destroyed.
  auto adapter = std::make_shared<PeerConnectionDelegateAdapter>(weak_from_this());
  ProvidedPeerConnection made;
  // Provider exceptions become peerConnectionFailed, as does a null connection, so callers handle
  // one error type.
  try {
    made = peerConnectionProvider_->makePeerConnection(configuration_, adapter);
  } catch (const std::exception& e) {
    throw WebRTCSessionError::peerConnectionFailed(e.what());
  }
  const auto& connection = made.connection;
  if (!connection) throw WebRTCSessionError::peerConnectionFailed("no peer connection was made");

  std::shared_ptr<DataChannelProtocol> control, video;
  std::shared_ptr<DataChannelDelegateAdapter> controlAdapter;
  std::shared_ptr<VideoChannelDelegateAdapter> videoAdapter;
  // Only the host creates channels. A client leaves here with none and gets them through
  // handleRemoteDataChannel once the remote end's channels appear.
  if (role == WebRTCSessionRole::host) {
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
    // The host sends video only to an authenticated connection, and reads none: a peer's
    // video-tag frames are thrown away unread.
    if (made.mediaGate)
      made.mediaGate->reserveMediaChannel(DataChannelConfiguration::videoChannel.label);
  }
  // Only the host keeps media from connections that have not authenticated.
  auto gate = role == WebRTCSessionRole::host ? made.mediaGate : nullptr;

  {
    // Reports from the new connection and channels count as current only from this block on; the
    // handlers compare addresses with these fields and ignore anything earlier.
    std::lock_guard lock(mutex_);
    sessionID_ = id;
    role_ = role;
    peerConnection_ = connection;
    mediaGate_ = gate;
    controlChannel_ = control;
    videoChannel_ = video;
    delegateAdapter_ = adapter;
    channelDelegateAdapter_ = controlAdapter;
    videoChannelDelegateAdapter_ = videoAdapter;
    peerConnectionState_ = PeerConnectionState::new_;
    // Asked from the channel, because a change reported before this block was ignored and would
    // otherwise be lost. A client has no channel yet and starts as closed.
    dataChannelState_ = control ? control->readyState() : DataChannelState::closed;
  }
  // For a client both arguments are null. For a host a null gate means that the transport supplied
  // none.
  sender_->startSession(video, gate);
  receiver_.reset(false);
  updateConnectionState(ConnectionState::connecting);
  logger_.info("Session prepared: %s, role: %s", id.toString().c_str(), stateText(role));
}

// Empties the fields first and closes the objects afterwards, so whatever close() reports back no
// longer matches a current object and is dropped as stale. Without a session the closes are
// skipped, but the idle and closed states are still sent.
asio::awaitable<void> WebRTCSessionManager::closeSession() {
  std::shared_ptr<PeerConnectionProtocol> connection;
  std::shared_ptr<DataChannelProtocol> control, video;
  std::optional<Uuid> sessionID;
  {
    std::lock_guard lock(mutex_);
    connection = std::exchange(peerConnection_, nullptr);
    control = std::exchange(controlChannel_, nullptr);
    video = std::exchange(videoChannel_, nullptr);
    sessionID = std::exchange(sessionID_, std::nullopt);
    mediaGate_.reset();
    role_.reset();
    delegateAdapter_.reset();
    channelDelegateAdapter_.reset();
    videoChannelDelegateAdapter_.reset();
    peerConnectionState_ = PeerConnectionState::closed;
    dataChannelState_ = DataChannelState::closed;
    // A guard serves one session: the next one must configure its own, except when prepareSession
    // closes the old session itself and puts the guard back.
    controlChannelGuard_.reset();
  }
  // Runs with mutex_ released, since closing may report through the adapters into handlers that
  // lock it. The sender ends while its channel is still open, then the channels close, then the
  // connection that made them.
  sender_->endSession();
  if (control) control->close();
  if (video) video->close();
  if (connection) connection->close();
  receiver_.reset(true);
  inboundErrorLogs_.summarize(std::nullopt);
  updateConnectionState(ConnectionState::idle);
  updateDataChannelState(DataChannelState::closed);
  if (sessionID) logger_.info("Session closed: %s", sessionID->toString().c_str());
  // With no co_await in the body, this statement is what makes it a coroutine. An asio awaitable
  // starts suspended, so nothing above happens until the caller awaits it.
  co_return;
}

// The local pointer keeps the connection alive across both suspensions, even if the session is
// closed meanwhile. The offer becomes the local description before the message is returned, so it
// is in place before an answer can come back. sessionID is only copied into the message, not
// stored.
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

// The order is fixed by the offer/answer exchange: an answer can be made only once the remote
// offer is set, and it must be the local description before the peer receives it.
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
    // Replaces the id given to prepareSession, so local candidates reported from now on carry the
    // offer's id.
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

// Completes the exchange that createOffer began on this side, so it belongs after that call.
asio::awaitable<void> WebRTCSessionManager::applyRemoteAnswer(SessionAnswerMessage answer) {
  const auto connection = preparedPeerConnection();
  auto setRemote = connection->setRemoteDescription(
      SessionDescription{SessionDescription::SDPType::answer, answer.sdp});
  co_await std::move(setRemote);
  logger_.info("Remote answer applied for session %s", answer.sessionID.toString().c_str());
}

// The candidate goes to whichever connection is current; the session id in the message plays no
// part.
asio::awaitable<void> WebRTCSessionManager::addRemoteCandidate(ICECandidateMessage candidate) {
  const auto connection = preparedPeerConnection();
  auto add = connection->addICECandidate(
      ICECandidate{candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate});
  co_await std::move(add);
}

// Returns an owning copy, so the connection outlives the lock. Throws before the first
// prepareSession and again after closeSession.
std::shared_ptr<PeerConnectionProtocol> WebRTCSessionManager::preparedPeerConnection() const {
  std::lock_guard lock(mutex_);
  if (!peerConnection_) throw WebRTCSessionError::notPrepared();
  return peerConnection_;
}

// Subscribers hear of a promotion only after the gate accepted it. Returns false without a gate,
// where there is nothing to promote and isAuthenticatedConnection already answers true.
bool WebRTCSessionManager::promoteConnection(std::uint64_t connectionGeneration) {
  std::shared_ptr<MediaGate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = mediaGate_;
  }
  if (!gate || !gate->promote(connectionGeneration)) return false;
  logger_.info("Connection %llu authenticated; media enabled",
               static_cast<unsigned long long>(connectionGeneration));
  promotions_.send(connectionGeneration);
  return true;
}

bool WebRTCSessionManager::isAuthenticatedConnection(std::uint64_t connectionGeneration) const {
  std::shared_ptr<MediaGate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = mediaGate_;
  }
  // A missing gate counts as authenticated. That covers a transport that trusts its connections,
  // but also the client role and the time between sessions, when mediaGate_ is null too.
  return !gate || gate->isPromoted(connectionGeneration);
}

// Asks whether some connection is promoted right now, not a particular one; without a gate the
// base class's default answers.
bool WebRTCSessionManager::hasAuthenticatedConnection() const {
  std::shared_ptr<MediaGate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = mediaGate_;
  }
  return gate ? gate->currentPromotion().has_value()
              : WebRTCSessionManaging::hasAuthenticatedConnection();
}

// Channel and gate are copied under one lock, so they belong to the same session. The promotion is
// read once and kept in the route: if generation 7 is promoted and 8 connects before the send, the
// bytes are still addressed to 7. Without a gate promotedGeneration stays empty, even when
// promotion was asked for.
WebRTCSessionManager::ControlRoute WebRTCSessionManager::controlRoute(bool needsPromotion) const {
  ControlRoute route;
  std::shared_ptr<MediaGate> gate;
  {
    std::lock_guard lock(mutex_);
    route.channel = controlChannel_;
    gate = mediaGate_;
  }
  if (!route.channel || route.channel->readyState() != DataChannelState::open)
    throw WebRTCSessionError::dataChannelUnavailable();
  if (needsPromotion && gate) {
    const auto promotion = gate->currentPromotion();
    if (!promotion) throw WebRTCSessionError::dataChannelUnavailable();
    route.promotedGeneration = promotion->generation;
  }
  return route;
}

bool WebRTCSessionManager::ControlRoute::send(Bytes bytes) const {
  return promotedGeneration ? channel->sendOnConnection(*promotedGeneration, std::move(bytes))
                            : channel->send(std::move(bytes));
}

// Outbound control envelopes and their signing.

void WebRTCSessionManager::configureControlChannelGuard(
    std::shared_ptr<ControlChannelGuard> guard) {
  // A null guard turns signing off. A send already under way keeps the guard it copied.
  std::lock_guard lock(mutex_);
  controlChannelGuard_ = std::move(guard);
}

// The kind decides both whether a promoted connection is required and whether the guard signs.
// Without a guard the signed kinds go out as they are, still under the promotion rule. Every
// failure is thrown, none returned.
void WebRTCSessionManager::sendDataMessage(const DataChannelEnvelope& envelope) {
  std::shared_ptr<ControlChannelGuard> guard;
  {
    std::lock_guard lock(mutex_);
    guard = controlChannelGuard_;
  }
  // Audio is media, and the signed kinds carry session data (clipboard, terminal, files): a
  // connection that has not authenticated gets none of them.
  const bool needsPromotion = envelope.kind == DataChannelMessageKind::audioFrame ||
                              control_channel_auth::isAuthenticatedBySender(envelope.kind);
  const ControlRoute route = controlRoute(needsPromotion);
  if (!guard || !control_channel_auth::isAuthenticatedBySender(envelope.kind)) {
    if (!route.send(envelope.wireEncode())) throw WebRTCSessionError::dataChannelUnavailable();
    return;
  }
  // Held until the bytes are queued: if one thread signs with counter 5 and another with 6,
  // letting 6 into the queue first would make the client refuse 5.
  std::lock_guard order(signedSendOrderMutex_);
  const auto authenticated = guard->sign(envelope);
  if (authenticated.verdict != ControlChannelVerdict::accepted)
    throw WebRTCSessionError::invalidState("Failed to authenticate control envelope");
  if (!route.send(authenticated.envelope->wireEncode()))
    throw WebRTCSessionError::dataChannelUnavailable();
}

// Answers the connection that asked, so a reply meant for generation 3 is not sent to a generation
// 4 that replaced it; generation 0 names no connection and uses the plain send. No promotion is
// needed, so a peer can be answered before it has authenticated. For signed and audio kinds the
// given generation is ignored and sendDataMessage picks the connection.
void WebRTCSessionManager::sendReply(const DataChannelEnvelope& envelope,
                                     std::uint64_t connectionGeneration) {
  if (control_channel_auth::isAuthenticatedBySender(envelope.kind) ||
      envelope.kind == DataChannelMessageKind::audioFrame) {
    // Signed and media kinds go only where sendDataMessage's rules let them.
    sendDataMessage(envelope);
    return;
  }
  const ControlRoute route = controlRoute(false);
  Bytes bytes = envelope.wireEncode();
  const bool sent = connectionGeneration == 0
                        ? route.channel->send(std::move(bytes))
                        : route.channel->sendOnConnection(connectionGeneration, std::move(bytes));
  if (!sent) throw WebRTCSessionError::dataChannelUnavailable();
}

// As a coroutine it throws sendDataMessage's errors when awaited, not when called.
asio::awaitable<void> WebRTCSessionManager::sendInputCommand(InputCommandMessage command) {
  sendDataMessage(DataChannelEnvelope::inputCommand(command));
  co_return;
}

}  // namespace norvane
