/*
 * Runs a LAN peer connection over plain TCP: the answering side listens and puts its port in the
 * answer, the offering side connects to it. Each socket becomes a session with a rising generation
 * number; frames, end reports and sends name that number, so late events of a replaced session can
 * be told apart. On the listening side the newest connection is current until one is promoted,
 * after which only promotion makes a connection current. One mutex guards sessions, channels and
 * generations, while delegates and channels are called after it is released. The current promotion
 * is also published through an atomic pointer for reads without the lock.
 */
#include "transport/lan_peer_connection.h"

#include <asio/experimental/as_tuple.hpp>

#include <vector>

#include "async/accept_loop.h"
#include "async/as_tuple.h"
#include "async/tcp_listener.h"
#include "json/uuid.h"
#include "logging/logger.h"
#include "transport/lan_session_descriptor.h"
#include "transport/webrtc_session_error.h"

namespace norvane {

namespace {

ICEConnectionState iceStateFor(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::new_:
      return ICEConnectionState::new_;
    case PeerConnectionState::connecting:
      return ICEConnectionState::checking;
    case PeerConnectionState::connected:
      return ICEConnectionState::connected;
    case PeerConnectionState::disconnected:
      return ICEConnectionState::disconnected;
    case PeerConnectionState::failed:
      return ICEConnectionState::failed;
    case PeerConnectionState::closed:
      return ICEConnectionState::closed;
  }
  // Reached only for a value outside the enumeration. With no default case, a compiler can warn
  // when a new state is not mapped here.
  return ICEConnectionState::new_;
}
}  // namespace

// Creates the object under shared ownership, which the handlers, timers and channels need:
// weak_from_this() is empty and shared_from_this() throws for an object no shared_ptr owns.
std::shared_ptr<LANPeerConnection> LANPeerConnection::create(
    asio::any_io_executor executor, std::optional<std::string> remoteHost,
    std::optional<std::uint16_t> fixedDataPort, std::weak_ptr<PeerConnectionDelegate> delegate,
    LANFrameLimits limits) {
  return std::shared_ptr<LANPeerConnection>(new LANPeerConnection(
      std::move(executor), std::move(remoteHost), fixedDataPort, std::move(delegate), limits));
}

LANPeerConnection::LANPeerConnection(asio::any_io_executor executor,
                                     std::optional<std::string> remoteHost,
                                     std::optional<std::uint16_t> fixedDataPort,
                                     std::weak_ptr<PeerConnectionDelegate> delegate,
                                     LANFrameLimits limits)
    : executor_(std::move(executor)),
      remoteHost_(std::move(remoteHost)),
      fixedDataPort_(fixedDataPort),
      delegate_(std::move(delegate)),
      limits_(limits),
      deadlineStrand_(asio::make_strand(executor_)),
      deadlineTimer_(std::make_shared<asio::steady_timer>(deadlineStrand_)) {}

// The posted closures own the timer and the listener, not this object, which may be gone when they
// run. No lock is needed, because the weak pointers held elsewhere can no longer be locked.
LANPeerConnection::~LANPeerConnection() {
  // Released without close(): stop everything quietly.
  asio::post(deadlineStrand_, [timer = deadlineTimer_] { timer->cancel(); });
  for (auto& [generation, session] : sessions_) session->cancel();
  if (listener_) {
    asio::post(listener_->get_executor(), [listener = listener_] {
      asio::error_code ec;
      listener->close(ec);
    });
  }
}

std::optional<SessionDescription> LANPeerConnection::localDescription() const {
  std::lock_guard lock(mutex_);
  return localDesc_;
}

std::optional<SessionDescription> LANPeerConnection::remoteDescription() const {
  std::lock_guard lock(mutex_);
  return remoteDesc_;
}

PeerConnectionState LANPeerConnection::connectionState() const {
  std::lock_guard lock(mutex_);
  return connectionState_;
}

ICEConnectionState LANPeerConnection::iceConnectionState() const {
  std::lock_guard lock(mutex_);
  return iceConnectionState_;
}

// Nothing is gathered here: the port travels in the answer, and addICECandidate() drops what it is
// given.
ICEGatheringState LANPeerConnection::iceGatheringState() const {
  return ICEGatheringState::complete;
}

std::optional<std::uint16_t> LANPeerConnection::listenerPort() const {
  std::lock_guard lock(mutex_);
  return listenerPort_;
}

// Must be called without mutex_, which it takes itself. The delegate runs after the release, so it
// may query this connection or close it.
void LANPeerConnection::transitionState(PeerConnectionState state) {
  std::shared_ptr<PeerConnectionDelegate> delegate;
  const ICEConnectionState ice = iceStateFor(state);
  {
    std::lock_guard lock(mutex_);
    connectionState_ = state;
    iceConnectionState_ = ice;
    delegate = delegate_.lock();
  }
  if (!delegate) return;
  delegate->peerConnectionDidChangeConnectionState(*this, state);
  delegate->peerConnectionDidChangeICEConnectionState(*this, ice);
}

// Lists the channels that exist at this moment with their tags, so they must be created before the
// offer or answer is made.
SessionDescription LANPeerConnection::makeDescription(SessionDescription::SDPType type,
                                                      std::optional<std::uint16_t> port) const {
  LANSessionDescriptor descriptor;
  descriptor.dataPort = port;
  descriptor.sessionID = Uuid::random().toString();
  descriptor.channelTags.emplace();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, channel] : channels_) {
      descriptor.channels.push_back(label);
      (*descriptor.channelTags)[label] = channel->channelTag();
    }
  }
  return SessionDescription{type, descriptor.encoded()};
}

asio::awaitable<SessionDescription> LANPeerConnection::createOffer(
    std::optional<MediaConstraints>) {
  // The offer carries no port, because the offering side is the one that connects.
  co_return makeDescription(SessionDescription::SDPType::offer, std::nullopt);
}

asio::awaitable<SessionDescription> LANPeerConnection::createAnswer(
    std::optional<MediaConstraints>) {
  // The listener has to be bound first: without a fixed port the system picks the number, and the
  // answer must name it.
  const std::uint16_t port = co_await startListener();
  co_return makeDescription(SessionDescription::SDPType::answer, port);
}

asio::awaitable<void> LANPeerConnection::setLocalDescription(SessionDescription description) {
  // Nothing suspends while the lock is held, so the thread that took the mutex also releases it.
  std::lock_guard lock(mutex_);
  localDesc_ = std::move(description);
  co_return;
}

asio::awaitable<void> LANPeerConnection::setRemoteDescription(SessionDescription description) {
  // The host stores the client's offer; its content does not shape the answer.
  {
    std::lock_guard lock(mutex_);
    remoteDesc_ = description;
  }
  if (description.type == SessionDescription::SDPType::answer) applyRemoteAnswer(description);
  co_return;
}

// Turns an answer into a connect attempt. An undecodable answer is ignored; one without a port, or
// a connection without a remote host, is logged and leaves the state as it was.
void LANPeerConnection::applyRemoteAnswer(const SessionDescription& description) {
  auto descriptor = LANSessionDescriptor::decoded(description.sdp);
  if (!descriptor) return;
  if (!descriptor->dataPort || !remoteHost_) {
    logger_.error("Remote answer missing connect target. host=%s, dataPort=%s",
                  remoteHost_ ? remoteHost_->c_str() : "nil",
                  descriptor->dataPort ? std::to_string(*descriptor->dataPort).c_str() : "nil");
    return;
  }
  logger_.info("Applying remote answer for data endpoint %s:%hu", remoteHost_->c_str(),
               *descriptor->dataPort);
  auto [channels, delegate] =
      ensureChannelsFromRemote(descriptor->channels, descriptor->channelTags);
  // Announced before connecting, so the delegate can attach to the channels before frames arrive.
  // The list holds all channels, including those this end created itself.
  if (delegate) {
    for (auto& channel : channels) delegate->peerConnectionDidOpenDataChannel(*this, channel);
  }
  connectToHost(*remoteHost_, *descriptor->dataPort);
}

std::pair<std::vector<std::shared_ptr<LANDataChannel>>, std::shared_ptr<PeerConnectionDelegate>>
LANPeerConnection::ensureChannelsFromRemote(
    const std::vector<std::string>& labels,
    const std::optional<std::map<std::string, std::uint8_t>>& tagMap) {
  std::lock_guard lock(mutex_);
  for (const auto& label : labels) {
    // A channel this end already has keeps its own tag, whatever the remote's map says.
    if (channels_.contains(label)) continue;
    std::uint8_t tag;
    if (tagMap && tagMap->contains(label)) {
      tag = tagMap->at(label);
    } else if (nextChannelTag_ < 255) {
      tag = nextChannelTag_++;
    } else {
      continue;  // no tag left; the channel cannot be represented
    }
    auto channel = std::make_shared<LANDataChannel>(label, tag, weak_from_this());
    channels_[label] = channel;
    channelsByTag_[tag] = channel;
    // Keeps the counter above every tag taken from the remote: with the counter at 1 and a remote
    // tag of 4 it moves to 5, so a channel created later does not reuse 4. It stops at 255.
    if (tag >= nextChannelTag_)
      nextChannelTag_ = tag == 255 ? 255 : static_cast<std::uint8_t>(tag + 1);
  }
  std::vector<std::shared_ptr<LANDataChannel>> all;
  for (auto& [label, channel] : channels_) all.push_back(channel);
  return {all, delegate_.lock()};
}

// Starts one attempt and makes earlier ones stale by raising currentAttemptId_. connectAttempt_ is
// a separate count of tries in a row, which bounds the retries and returns to 0 on success.
void LANPeerConnection::connectToHost(const std::string& host, std::uint16_t port) {
  std::uint64_t attemptId;
  int attempt;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    pendingRemoteEndpoint_ = std::make_pair(host, port);
    attempt = ++connectAttempt_;
    attemptId = ++currentAttemptId_;
  }
  // Another try could not succeed with port 0, so no reconnect is scheduled.
  if (port == 0) {
    logger_.error("Client connect skipped due to invalid port %hu", port);
    transitionState(PeerConnectionState::failed);
    return;
  }
  logger_.info("Client data connect attempt %ld to %s:%hu", static_cast<long>(attempt),
               host.c_str(), port);
  transitionState(PeerConnectionState::connecting);
  // The coroutine owns a shared pointer to the connection, so the object lives until the attempt
  // has finished.
  asio::co_spawn(
      asio::make_strand(executor_),
      [self = shared_from_this(), host, port, attemptId]() {
        return self->connectAttempt(host, port, attemptId);
      },
      asio::detached);
}

asio::awaitable<void> LANPeerConnection::connectAttempt(std::string host, std::uint16_t port,
                                                        std::uint64_t attemptId) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  asio::ip::tcp::socket socket(executor_);
  asio::error_code ec = rec;
  if (!ec) {
    auto [cec, endpoint] = co_await asio::async_connect(socket, endpoints, kTuple);
    ec = cec;
  }
  std::shared_ptr<LANSocketSession> session;
  {
    std::lock_guard lock(mutex_);
    // The connection may have been closed or a newer attempt begun while this one was waiting. The
    // local socket is then closed by its destructor and no state is reported.
    if (closed_ || attemptId != currentAttemptId_) co_return;
    if (!ec) {
      session =
          LANSocketSession::create(std::move(socket), nextGeneration_++, limits_, makeHandlers());
      // The new session replaces whatever was there, so at most one session is left on the
      // connecting side.
      for (auto& [generation, old] : sessions_) old->cancel();
      sessions_.clear();
      sessions_[session->generation()] = session;
      currentGeneration_ = session->generation();
      // The current generation has just changed, so a pointer published for an older session must
      // be withdrawn.
      publishPromotionLocked();
      // A later loss starts again with the full number of tries and the first delay.
      connectAttempt_ = 0;
    }
  }
  if (ec) {
    logger_.error("Client connect failed: %s", ec.message().c_str());
    transitionState(PeerConnectionState::failed);
    scheduleReconnectIfNeeded(attemptId);
    co_return;
  }
  transitionState(PeerConnectionState::connected);
  // Channels open before the session is started, so the first frame finds them open.
  onConnectionEstablished();
  session->start();
}

// Does nothing on the listening side, where pendingRemoteEndpoint_ is not set. A stale attempt id
// means that a newer attempt or close() has taken over.
void LANPeerConnection::scheduleReconnectIfNeeded(std::uint64_t failedAttemptId) {
  std::optional<std::pair<std::string, std::uint16_t>> endpoint;
  int delayMs;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || failedAttemptId != currentAttemptId_ || !pendingRemoteEndpoint_ ||
        connectAttempt_ >= kMaxConnectAttempts) {
      return;
    }
    endpoint = pendingRemoteEndpoint_;
    // Indexed by the tries so far: a lost established connection has count 0 and uses the first
    // delay, a failed first attempt has count 1 and uses the second. Higher counts stay at the
    // last delay.
    delayMs = kReconnectDelaysMs[std::min<std::size_t>(static_cast<std::size_t>(connectAttempt_),
                                                       kReconnectDelaysMs.size() - 1)];
  }
  auto timer = std::make_shared<asio::steady_timer>(executor_, std::chrono::milliseconds(delayMs));
  std::weak_ptr<LANPeerConnection> weakSelf = weak_from_this();
  // The handler owns its timer, which would otherwise be destroyed on return and cancel the wait.
  // The connection is held weakly, so a pending retry does not keep it alive.
  timer->async_wait([timer, weakSelf, endpoint, failedAttemptId](asio::error_code ec) {
    if (ec) return;
    auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->currentAttemptId_ != failedAttemptId) return;  // superseded meanwhile
    }
    self->connectToHost(endpoint->first, endpoint->second);
  });
}

asio::awaitable<void> LANPeerConnection::addICECandidate(ICECandidate) {
  co_return;
}

// Tags are given in order of creation, and dispatchFrame() takes tag 0 for the control channel.
// Returns null once the tags are used up. The new channel stays in its connecting state until a
// connection is established.
std::shared_ptr<DataChannelProtocol> LANPeerConnection::createDataChannel(
    const DataChannelConfiguration& configuration) {
  std::lock_guard lock(mutex_);
  // Tags are one byte; 255 stays unused so a wrapped counter cannot reuse a live tag.
  if (nextChannelTag_ == 255) return nullptr;
  const std::uint8_t tag = nextChannelTag_++;
  auto channel = std::make_shared<LANDataChannel>(configuration.label, tag, weak_from_this());
  channels_[configuration.label] = channel;
  channelsByTag_[tag] = channel;
  return channel;
}

// Binds the listener and starts accepting. Only a fixed port still in use is retried, once per
// entry of kBindRetryDelaysMs; other errors, and the last failure, are thrown to whoever awaits
// createAnswer().
asio::awaitable<std::uint16_t> LANPeerConnection::startListener() {
  for (std::size_t retry = 0;; ++retry) {
    asio::error_code ec;
    auto acceptor = openListeningAcceptor(executor_, fixedDataPort_.value_or(0), ec);
    if (!ec) {
      // Asked of the socket, since binding to port 0 lets the system choose.
      const std::uint16_t bound = acceptor->local_endpoint().port();
      if (bound == 0)
        throw WebRTCSessionError::peerConnectionFailed("Listener returned an invalid port");
      {
        std::lock_guard lock(mutex_);
        // close() may have run during a retry wait. Storing the listener now would leave it open
        // with nobody to close it.
        if (closed_)
          throw WebRTCSessionError::peerConnectionFailed("Listener cancelled before ready");
        listener_ = acceptor;
        listenerPort_ = bound;
      }
      logger_.info("LAN listener ready on port %hu", bound);
      startAccepting(acceptor);
      co_return bound;
    }
    const bool retryable =
        fixedDataPort_ && ec == asio::error::address_in_use && retry < kBindRetryDelaysMs.size();
    if (!retryable)
      throw WebRTCSessionError::peerConnectionFailed("Listener bind failed: " + ec.message());
    // retry is 0 at the first failure, and the bind that follows is the second attempt, hence the
    // 2.
    logger_.error("Fixed data port is still being released; retrying listener bind (attempt %ld)",
                  static_cast<long>(retry + 2));
    asio::steady_timer timer(executor_, std::chrono::milliseconds(kBindRetryDelaysMs[retry]));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void LANPeerConnection::startAccepting(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor) {
  // An accept error (descriptors exhausted included) pauses the listener; it never ends the
  // session.
  AcceptLoopHooks hooks;
  hooks.onFailureBurst = [logger = logger_](const std::error_code& ec) {
    logger.error("LAN listener failed: %s", ec.message().c_str());
  };
  // Held weakly, so the accept loop does not keep the connection alive; false tells the loop that
  // its owner is gone.
  auto onAccepted = [weakSelf = weak_from_this()](asio::ip::tcp::socket socket) {
    auto self = weakSelf.lock();
    if (!self) return false;
    self->acceptConnection(std::move(socket));
    return true;
  };
  asio::co_spawn(acceptor->get_executor(),
                 runAcceptLoop(acceptor, std::move(hooks), std::move(onAccepted)), asio::detached);
}

// Sessions are owned by this object and own their handlers, so a strong pointer here would form a
// cycle and neither would be freed.
LANSocketSession::Handlers LANPeerConnection::makeHandlers() {
  std::weak_ptr<LANPeerConnection> weakSelf = weak_from_this();
  LANSocketSession::Handlers handlers;
  handlers.onFrame = [weakSelf](std::uint64_t generation, std::uint8_t tag, Bytes payload) {
    if (auto self = weakSelf.lock()) self->dispatchFrame(generation, tag, std::move(payload));
  };
  handlers.onClosed = [weakSelf](std::uint64_t generation) {
    if (auto self = weakSelf.lock()) self->onSessionEnded(generation, std::nullopt);
  };
  handlers.onFailed = [weakSelf](std::uint64_t generation, std::string error) {
    if (auto self = weakSelf.lock()) self->onSessionEnded(generation, std::move(error));
  };
  return handlers;
}

// Takes in a new socket and decides whether it becomes current or waits as a candidate. After
// close() the socket is simply dropped.
void LANPeerConnection::acceptConnection(asio::ip::tcp::socket socket) {
  auto handlers = makeHandlers();

  std::vector<std::shared_ptr<LANSocketSession>> dropped;
  std::shared_ptr<LANSocketSession> session;
  bool becomesCurrent = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    LANFrameLimits limits = limits_;
    // The tag is copied into this session's limits now; a later ignoreInboundFramesOnChannel()
    // affects only sockets accepted after it.
    limits.ignoredTag = ignoredInboundTag_;
    session =
        LANSocketSession::create(std::move(socket), nextGeneration_++, limits, std::move(handlers));
    // With 3 promoted and 4 waiting, newcomer 5 drops 4 and leaves 3 and 5. If the promoted
    // connection has already ended, promotedGeneration_ is empty and the newcomer is the only
    // session, still without being current.
    if (hasPromoted_) {
      // Once a connection authenticated, only an authenticated connection is current: the
      // newcomer waits as the only candidate until its own control channel authenticates.
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->first != promotedGeneration_) {
          dropped.push_back(it->second);
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
    } else {
      // Nobody authenticated yet: the newest connection wins.
      for (auto& [generation, old] : sessions_) dropped.push_back(old);
      sessions_.clear();
      currentGeneration_ = session->generation();
      becomesCurrent = true;
      // The newcomer is current but not promoted, so this publishes null and media stays held
      // back.
      publishPromotionLocked();
    }
    sessions_[session->generation()] = session;
    authenticationDeadlines_[session->generation()] =
        std::chrono::steady_clock::now() + limits_.authenticationDeadline;
  }
  // Must follow the release of mutex_, which announceEnded() takes again.
  cancelSessions(dropped);
  if (becomesCurrent) {
    transitionState(PeerConnectionState::connected);
    onConnectionEstablished();
  }
  session->start();
  // The timer and deadlineTimerArmed_ are used on this strand alone and so need no lock.
  asio::post(deadlineStrand_, [weakSelf = weak_from_this()] {
    if (auto self = weakSelf.lock()) self->armDeadlineTimer();
  });
}

void LANPeerConnection::armDeadlineTimer() {
  // One wait is enough: it ends no later than the deadline of a newer connection, and its handler
  // arms the timer again for those left.
  if (deadlineTimerArmed_) return;
  std::optional<std::chrono::steady_clock::time_point> earliest;
  {
    std::lock_guard lock(mutex_);
    // Connections accepted earlier have earlier deadlines; ended ones are forgotten here.
    for (auto it = authenticationDeadlines_.begin(); it != authenticationDeadlines_.end();) {
      if (!sessions_.contains(it->first) || promotedGeneration_ == it->first) {
        it = authenticationDeadlines_.erase(it);
      } else {
        if (!earliest || it->second < *earliest) earliest = it->second;
        ++it;
      }
    }
  }
  if (!earliest) return;
  deadlineTimerArmed_ = true;
  deadlineTimer_->expires_at(*earliest);
  deadlineTimer_->async_wait(asio::bind_executor(
      deadlineStrand_, [weakSelf = weak_from_this(), timer = deadlineTimer_](asio::error_code ec) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Cleared before the error check, so that a cancelled wait does not block later arming.
        self->deadlineTimerArmed_ = false;
        if (ec) return;
        self->enforceAuthenticationDeadlines();
        self->armDeadlineTimer();
      }));
}

// Ends the connections whose time has run out without promotion. One accepted at second 0 with the
// default of 30000 ms is collected when the timer fires at second 30; one accepted at second 10
// stays in the table for the next round.
void LANPeerConnection::enforceAuthenticationDeadlines() {
  std::vector<std::shared_ptr<LANSocketSession>> expired;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    for (auto it = authenticationDeadlines_.begin(); it != authenticationDeadlines_.end();) {
      auto session = sessions_.find(it->first);
      if (it->second > now && session != sessions_.end() && promotedGeneration_ != it->first) {
        ++it;
        continue;
      }
      if (it->second <= now && session != sessions_.end() && promotedGeneration_ != it->first) {
        expired.push_back(session->second);
      }
      // Drops entries that have expired, were promoted or lost their session; only those still
      // waiting were skipped above.
      it = authenticationDeadlines_.erase(it);
    }
  }
  for (const auto& session : expired) {
    logger_.error("Closing data connection %llu: not authenticated within %lld s",
                  static_cast<unsigned long long>(session->generation()),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                             limits_.authenticationDeadline)
                                             .count()));
    session->cancel();
    // Called directly instead of waiting for the session's own report. It removes the session, so
    // a report that still comes finds nothing and is ignored.
    onSessionEnded(session->generation(), std::string("Connection not authenticated in time"));
  }
}

// Expects sessions already taken out of sessions_ and mutex_ not held. As onSessionEnded() ignores
// removed sessions, their end has to be announced here.
void LANPeerConnection::cancelSessions(
    const std::vector<std::shared_ptr<LANSocketSession>>& sessions) {
  std::vector<std::uint64_t> generations;
  for (const auto& session : sessions) {
    session->cancel();
    generations.push_back(session->generation());
  }
  if (!generations.empty()) announceEnded(generations);
}

// Each channel hears of each generation, even if it got no frame from it. The copy of the channel
// list lets delegates call back in without a deadlock.
void LANPeerConnection::announceEnded(const std::vector<std::uint64_t>& generations) {
  std::vector<std::shared_ptr<LANDataChannel>> snapshot;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, channel] : channels_) snapshot.push_back(channel);
  }
  for (auto& channel : snapshot) {
    for (const auto generation : generations) channel->connectionEnded(generation);
  }
}

// Opens the channels that exist now. They stay open when a session is lost; sends then fail for
// want of a session, and close() is what marks them closed.
void LANPeerConnection::onConnectionEstablished() {
  std::vector<std::shared_ptr<LANDataChannel>> snapshot;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, channel] : channels_) snapshot.push_back(channel);
  }
  for (auto& channel : snapshot) channel->setState(DataChannelState::open);
}

// Routes a frame to its channel by tag. Frames of a waiting candidate are delivered too, with its
// generation, since it authenticates over its control channel.
void LANPeerConnection::dispatchFrame(std::uint64_t generation, std::uint8_t tag, Bytes payload) {
  std::shared_ptr<LANDataChannel> channel;
  bool implicit = false;
  std::shared_ptr<PeerConnectionDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (!sessions_.contains(generation)) return;  // a replaced connection's late frame
    auto it = channelsByTag_.find(tag);
    if (it != channelsByTag_.end()) {
      channel = it->second;
    } else {
      // The remote opened a channel implicitly. A label this end already has keeps its channel:
      // a stray tag must not displace the channels the session set up.
      const std::string label = tag == 0 ? "control" : "video";
      // With "video" set up under tag 1, a frame on tag 7 would also map to "video" and is dropped
      // here.
      if (channels_.contains(label)) return;
      channel = std::make_shared<LANDataChannel>(label, tag, weak_from_this());
      channels_[channel->label()] = channel;
      channelsByTag_[tag] = channel;
      implicit = true;
      delegate = delegate_.lock();
    }
  }
  // Opened and announced before delivery, so the delegate can attach itself in time for this first
  // frame.
  if (implicit) {
    channel->setState(DataChannelState::open);
    if (delegate) delegate->peerConnectionDidOpenDataChannel(*this, channel);
  }
  channel->deliver(payload, generation);
}

// Handles the end of a session once per generation: the first report erases it, later ones return
// at once. An error leads to the failed state, an orderly end to closed.
void LANPeerConnection::onSessionEnded(std::uint64_t generation, std::optional<std::string> error) {
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    if (sessions_.erase(generation) == 0) return;  // already ended (or replaced)
  }
  // Channels learn of the end before the connection state changes, and also when only a candidate
  // ended.
  announceEnded({generation});
  {
    std::lock_guard lock(mutex_);
    // hasPromoted_ stays set, so after losing a promoted connection the next newcomer still has to
    // authenticate before it becomes current.
    if (promotedGeneration_ == generation) promotedGeneration_.reset();
    // Reports of a waiting candidate are set aside. A candidate never takes over a lost
    // connection: only its promotion (authentication) makes it current.
    const bool wasCurrent = currentGeneration_ == generation;
    if (wasCurrent) currentGeneration_.reset();
    // Withdraws the promotion if the lost session held it; currentPromotion() is then empty and
    // gated media stops.
    publishPromotionLocked();
    if (!wasCurrent) return;
    report = !closed_;
  }
  if (!report) return;
  if (error) {
    logger_.error("Connection error: %s", error->c_str());
    transitionState(PeerConnectionState::failed);
  } else {
    transitionState(PeerConnectionState::closed);
  }
  // Read after the delegate was told, because it may have started a new attempt in the meantime. A
  // close() from there is caught by the check of closed_.
  std::uint64_t attemptId;
  {
    std::lock_guard lock(mutex_);
    attemptId = currentAttemptId_;
  }
  // The client reconnects after losing an established connection.
  scheduleReconnectIfNeeded(attemptId);
}

// Expects mutex_ to be held. Null between the loss of a current session and the next connection or
// promotion that takes its place.
std::shared_ptr<LANSocketSession> LANPeerConnection::currentSessionLocked() const {
  if (!currentGeneration_) return nullptr;
  auto it = sessions_.find(*currentGeneration_);
  return it == sessions_.end() ? nullptr : it->second;
}

// Expects mutex_ to be held and must follow each change of the current or promoted generation, or
// readers without the lock would act on an outdated promotion.
void LANPeerConnection::publishPromotionLocked() {
  // The newest snapshot is the promoted connection's: only promote() sets promotedGeneration_.
  const bool holds = currentGeneration_ && promotedGeneration_ == currentGeneration_;
  // Readers follow this pointer without the lock, so a snapshot must keep its address and contents
  // for the life of this object; entries are appended and not removed. The release store pairs
  // with the acquire loads, which makes the filled snapshot visible to them.
  published_.store(holds ? &promotionSnapshots_.back() : nullptr, std::memory_order_release);
}

// Finds the session for a frame and queues it there. False means the frame was not taken, and
// LANDataChannel then gives back the counted bytes itself. Without a generation the current
// session is used.
bool LANPeerConnection::sendFramedData(std::uint8_t channelTag, Bytes payload,
                                       LANSocketSession::SendCompletion completion,
                                       std::optional<std::uint64_t> generation) {
  std::shared_ptr<LANSocketSession> session;
  // Media addressed to the promoted connection: every check below passes for it.
  if (generation) {
    const auto* promoted = published_.load(std::memory_order_acquire);
    // If the session is already gone, the weak pointer yields null and the lookup under the lock
    // decides.
    if (promoted && promoted->promotion.generation == *generation)
      session = promoted->session.lock();
  }
  if (!session) {
    std::lock_guard lock(mutex_);
    if (generation) {
      // A named generation need not be current, so a candidate can be answered on its control
      // channel before it is promoted.
      auto it = sessions_.find(*generation);
      if (it != sessions_.end()) session = it->second;
    } else {
      session = currentSessionLocked();
    }
    if (!session) return false;
    auto channel = channelsByTag_.find(channelTag);
    // Keeps media off connections that have not authenticated: a channel marked by
    // requirePromotionForChannel() sends only to the promoted generation.
    if (channel != channelsByTag_.end() && promotedOnlyLabels_.contains(channel->second->label()) &&
        promotedGeneration_ != session->generation()) {
      return false;
    }
  }
  std::weak_ptr<LANPeerConnection> weakSelf = weak_from_this();
  return session->send(
      channelTag, std::move(payload),
      [weakSelf, completion = std::move(completion)](std::optional<std::string> error) {
        if (error) {
          if (auto self = weakSelf.lock()) self->logger_.error("Send error: %s", error->c_str());
        }
        // Called even when this object is gone, since the channel counts on it to release the
        // bytes.
        if (completion) completion(std::move(error));
      });
}

// Stored by label, so it may be called before the channel exists.
void LANPeerConnection::requirePromotionForChannel(const std::string& label) {
  std::lock_guard lock(mutex_);
  promotedOnlyLabels_.insert(label);
}

void LANPeerConnection::ignoreInboundFramesOnChannel(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Looks the tag up at once: without a channel of that label nothing is set. There is room for
  // one ignored tag, so a later call replaces it.
  if (auto it = channels_.find(label); it != channels_.end())
    ignoredInboundTag_ = it->second->channelTag();
}

// Call it after creating the channel and before the listener starts, so that accepted sessions get
// the ignored tag.
void LANPeerConnection::reserveMediaChannel(const std::string& label) {
  requirePromotionForChannel(label);
  ignoreInboundFramesOnChannel(label);
}

// Makes an authenticated session the current one and drops the others. Returns false if the
// connection is closed or the session has already ended.
bool LANPeerConnection::promote(std::uint64_t generation) {
  std::vector<std::shared_ptr<LANSocketSession>> dropped;
  bool currentChanged = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !sessions_.contains(generation)) return false;
    currentChanged = currentGeneration_ != generation;
    promotedGeneration_ = generation;
    // Rises with each promotion, also when the same generation is promoted again, so delta frames
    // wait for a fresh keyframe.
    ++promotionEpoch_;
    // Must come before publishPromotionLocked(), which publishes the last entry.
    promotionSnapshots_.push_back({{generation, promotionEpoch_}, sessions_.at(generation)});
    hasPromoted_ = true;
    currentGeneration_ = generation;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->first != generation) {
        dropped.push_back(it->second);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    publishPromotionLocked();
  }
  cancelSessions(dropped);
  // The first connection was current before it authenticated, so connected has been reported
  // already. When candidate 5 replaces 3 it is reported for the newcomer.
  if (currentChanged) transitionState(PeerConnectionState::connected);
  return true;
}

bool LANPeerConnection::isPromoted() const {
  return currentPromotion().has_value();
}

// Asks about one session and takes the lock, unlike the overload above, which reads the published
// promotion.
bool LANPeerConnection::isPromoted(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return promotedGeneration_ == generation;
}

std::optional<MediaGate::Promotion> LANPeerConnection::currentPromotion() const {
  const auto* published = published_.load(std::memory_order_acquire);
  if (!published) return std::nullopt;
  // Generation and epoch come from one snapshot, so they belong to the same promotion even if
  // another is made at this moment.
  return published->promotion;
}

// Ends everything for good: closed_ is not cleared again, so later accepts, connects and
// promotions are turned away. A second call finds nothing left to stop but reports closed once
// more.
void LANPeerConnection::close() {
  std::map<std::uint64_t, std::shared_ptr<LANSocketSession>> sessions;
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  std::vector<std::shared_ptr<LANDataChannel>> snapshot;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Once taken out of the member, the sessions' own end reports find no entry and change
    // nothing.
    sessions.swap(sessions_);
    listener = std::move(listener_);
    currentGeneration_.reset();
    promotedGeneration_.reset();
    publishPromotionLocked();
    pendingRemoteEndpoint_.reset();
    connectAttempt_ = 0;
    // Makes a running connect attempt or a waiting reconnect timer stale.
    ++currentAttemptId_;
    for (auto& [label, channel] : channels_) snapshot.push_back(channel);
    channels_.clear();
    channelsByTag_.clear();
  }
  asio::post(deadlineStrand_, [timer = deadlineTimer_] { timer->cancel(); });
  for (auto& [generation, session] : sessions) {
    session->cancel();
    // Delegates hear that each connection ended before they hear that the channel closed.
    for (auto& channel : snapshot) channel->connectionEnded(generation);
  }
  for (auto& channel : snapshot) channel->setState(DataChannelState::closed);
  if (listener) {
    // Closed on the listener's own executor, where the accept loop uses it. The closure keeps the
    // listener alive until then.
    asio::post(listener->get_executor(), [listener] {
      asio::error_code ec;
      listener->close(ec);
    });
  }
  transitionState(PeerConnectionState::closed);
}

// A discard tag given by the caller is kept; only a missing one is set to 0.
LANPeerConnectionProvider::LANPeerConnectionProvider(asio::any_io_executor executor,
                                                     std::optional<std::uint16_t> fixedDataPort,
                                                     LANFrameLimits limits)
    : executor_(std::move(executor)), fixedDataPort_(fixedDataPort), limits_(limits) {
  // The host's control channel has tag 0 and carries small JSON only.
  if (!limits_.discardTag) limits_.discardTag = 0;
}

ProvidedPeerConnection LANPeerConnectionProvider::makePeerConnection(
    const WebRTCConfiguration&, std::weak_ptr<PeerConnectionDelegate> delegate) {
  auto connection = makeLANConnection(std::move(delegate));
  return {connection, connection};
}

// The remote host is read once here, so setRemoteHost() affects only connections made afterwards.
std::shared_ptr<LANPeerConnection> LANPeerConnectionProvider::makeLANConnection(
    std::weak_ptr<PeerConnectionDelegate> delegate) {
  return LANPeerConnection::create(executor_, remoteHost(), fixedDataPort_, std::move(delegate),
                                   limits_);
}

void LANPeerConnectionProvider::setRemoteHost(std::optional<std::string> host) {
  std::lock_guard lock(mutex_);
  remoteHost_ = std::move(host);
}

std::optional<std::string> LANPeerConnectionProvider::remoteHost() const {
  std::lock_guard lock(mutex_);
  return remoteHost_;
}

}  // namespace norvane
