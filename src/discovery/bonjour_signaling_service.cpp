/*
 * Runs LAN signaling over TCP in both directions: it accepts connections on a plain and a TLS
 * listener and opens one outgoing connection. An accepted socket passes the rate limiter, the
 * listener check and the budget before a coroutine waits for its first bytes, opens its stream and
 * starts it. Outgoing messages are built, signed if required, encoded and then written to the
 * connection chosen for them. Both directions share one id counter, one subscriber stream and the
 * tables under mutex_. Work is taken out of those tables under the lock and acted on after it is
 * released.
 */
#include "discovery/bonjour_signaling_service.h"

#include <asio/experimental/as_tuple.hpp>

#include <limits>
#include <stdexcept>

#include "async/accept_loop.h"
#include "async/as_tuple.h"
#include "async/tcp_listener.h"
#include "permissions/crypto_identity_service.h"

namespace norvane {

namespace {

// Shared by a failed start and by the accept loop's failure hook, so both log the same wording for
// the same listener.
void logListenerFailure(const Logger& logger, bool isTLS, const std::error_code& ec) {
  logger.error(isTLS ? "TLS signaling listener failed: %s" : "Signaling listener failed: %s",
               ec.message().c_str());
}

// Queues `body` on `connection` and resumes on the caller's executor once it was written (no
// error) or abandoned (its error). Sets `refused` when the connection took nothing.
asio::awaitable<std::optional<std::string>> writeFrame(
    std::shared_ptr<SignalingConnection> connection, Bytes body, bool& refused) {
  using Result = std::optional<std::string>;
  // Named: g++ 12 destroys a lambda made inside a co_await expression twice.
  const auto initiate = [&](auto handler) {
    // Shared: a send completion must be copyable, the coroutine's handler is move-only.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    // Posting to the handler's own executor means the coroutine does not continue inside the
    // connection's completion call. The copies of this lambda share one move-only handler, so only
    // one call may ever be made.
    const auto resume = [shared](Result error) {
      asio::post(
          asio::get_associated_executor(*shared),
          [shared, error = std::move(error)]() mutable { std::move (*shared)(std::move(error)); });
    };
    // Not held while the send waits: the queued completion holds this coroutine, and a frame
    // holding the connection back would keep both alive if the executor is torn down first.
    const auto sending = std::move(connection);
    // A refused send must still complete the handler, or the awaiting coroutine would stay
    // suspended. It completes with no error, so `refused` is the only thing telling this case from
    // a finished write.
    if (!sending->send({}, std::move(body), resume)) {
      refused = true;
      resume(std::nullopt);
    }
  };
  // `refused` is a reference into the caller's coroutine frame, which stays alive because the
  // caller is suspended on this await.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      initiate, asio::use_awaitable);
}
}  // namespace

const char* SignalingError::describe(Kind kind) {
  switch (kind) {
    case Kind::listenerFailed:
      return "Signaling listener failed to start.";
    case Kind::connectionFailed:
      return "Signaling connection failed.";
    case Kind::notConnected:
      return "Signaling not connected.";
    case Kind::encodingFailed:
      return "Failed to encode signaling message.";
    case Kind::tlsConfigurationInvalid:
      return "TLS is required but no valid PIN was configured.";
    case Kind::missingSigningIdentity:
      return "Signed signaling is enabled but no identity key is configured.";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new Kind is not handled above.
  return "";
}

// The object has to be owned by a shared_ptr from the start: the accept loop, the deadline timers
// and openAccepted all get their reference from weak_from_this().
std::shared_ptr<BonjourSignalingService> BonjourSignalingService::create(
    asio::any_io_executor executor, Options options) {
  return std::shared_ptr<BonjourSignalingService>(
      new BonjourSignalingService(std::move(executor), std::move(options)));
}

// Members initialize in declaration order, so executor_ and options_ must stay declared before
// timers_, and timers_ before the two logs. The log clocks capture the timer source itself, not
// this object, and so keep it alive on their own.
BonjourSignalingService::BonjourSignalingService(asio::any_io_executor executor, Options options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      timers_(options_.timers ? options_.timers : std::make_shared<SteadyTimerSource>(executor_)),
      connectionLog_(
          logger_, SignalingStrangerBudget::kLogWindow,
          WindowedLogLines::within("signaling connections", SignalingStrangerBudget::kLogWindow),
          [timers = timers_] { return timers->now(); }, "address"),
      peerLog_(
          logger_, SignalingStrangerBudget::kLogWindow,
          WindowedLogLines::within("signaling messages", SignalingStrangerBudget::kLogWindow),
          [timers = timers_] { return timers->now(); }, "address"),
      replayGuard_(SignalingReplayGuard::Filter{}, {options_.clock, {}}) {}

// Needs no lock: by now every weak reference fails to lock, so no timer or coroutine can get back
// in through one. Connections are ended and the stream finished so that nobody goes on waiting for
// a service that is gone.
BonjourSignalingService::~BonjourSignalingService() {
  for (auto* acceptor : {&listener_, &tlsListener_}) {
    if (*acceptor) {
      // The accept loop runs on the acceptor's executor, so the close is posted there instead of
      // being done from this thread. The captured copy keeps the acceptor alive until then.
      asio::post((*acceptor)->get_executor(), [a = *acceptor] {
        asio::error_code ec;
        a->close(ec);
      });
    }
  }
  for (auto& [id, accepted] : accepted_) {
    accepted.deadline.cancel();
    accepted.connection->end();
  }
  if (clientConnection_) clientConnection_->end();
  if (stream_) stream_->finish();
  connectionLog_.flush();
  peerLog_.flush();
}

// Wall-clock time for the sentAt of messages. Deadlines and budget times use timers_->now()
// instead, so replacing one clock does not move the other.
Date BonjourSignalingService::now() const {
  return options_.clock ? options_.clock() : Date::now();
}

void BonjourSignalingService::setLocalPeer(const SignalingPeer& peer) {
  std::lock_guard lock(mutex_);
  localPeer_ = peer;
}

// connect() derives its key through the same deriveKey call, which is how two sides configured
// with the same PIN come to matching contexts.
std::shared_ptr<asio::ssl::context> BonjourSignalingService::tlsContextFor(const std::string& pin) {
  return SignalingTLS::makeServerContext(ConnectionSecurity::deriveKey(pin));
}

// With requireTLS the ordinary listener also gets a TLS context, yet isTLS stays false. That flag
// picks the member that holds the acceptor and the log wording; whether connections are encrypted
// depends on `tls` alone.
std::uint16_t BonjourSignalingService::startListening(std::uint16_t port) {
  std::shared_ptr<asio::ssl::context> tls;
  if (options_.requireTLS) {
    if (!options_.connectionPIN)
      throw SignalingError(SignalingError::Kind::tlsConfigurationInvalid);
    tls = tlsContextFor(*options_.connectionPIN);
  }
  return openListener(std::move(tls), false, port);
}

std::uint16_t BonjourSignalingService::startTLSListening(const std::string& pin,
                                                         std::uint16_t port) {
  return openListener(tlsContextFor(pin), true, port);
}

// Returns the port read back from the bound socket, not the one asked for: a request for port 0
// gives whichever free port the system chose. On failure neither the listener members nor
// isListening_ have been touched.
std::uint16_t BonjourSignalingService::openListener(std::shared_ptr<asio::ssl::context> tls,
                                                    bool isTLS, std::uint16_t port) {
  asio::error_code ec;
  auto acceptor = openListeningAcceptor(executor_, port, ec);
  std::uint16_t bound = 0;
  if (!ec) bound = acceptor->local_endpoint(ec).port();
  if (ec || bound == 0) {
    if (ec) logListenerFailure(logger_, isTLS, ec);
    // In the standard library's own category, so that it compares with std::errc.
    const std::error_code cause = ec.category() == asio::system_category()
                                      ? std::error_code(ec.value(), std::system_category())
                                      : ec;
    // This close overwrites ec, which is why the cause was copied out before it.
    if (acceptor) acceptor->close(ec);
    throw SignalingError(SignalingError::Kind::listenerFailed, port, cause);
  }
  {
    std::lock_guard lock(mutex_);
    (isTLS ? tlsListener_ : listener_) = acceptor;
    isListening_ = true;
  }
  AcceptLoopHooks hooks;
  hooks.onFailureBurst = [logger = logger_, isTLS](const std::error_code& error) {
    logListenerFailure(logger, isTLS, error);
  };
  // The loop holds the service only weakly, so an open listener does not keep it alive. The TLS
  // context is fixed here for every connection of this listener. `from` serves purely as an
  // identity to compare and is never dereferenced.
  auto onAccepted = [weakSelf = weak_from_this(), tls,
                     from = acceptor.get()](asio::ip::tcp::socket socket) {
    auto self = weakSelf.lock();
    if (!self) return false;
    self->handleIncomingConnection(std::move(socket), tls, from);
    return true;
  };
  // Runs on the acceptor's executor, the same one that stopListening() and the destructor post
  // their close to.
  asio::co_spawn(acceptor->get_executor(),
                 runAcceptLoop(acceptor, std::move(hooks), std::move(onAccepted)), asio::detached);
  logger_.info(isTLS ? "TLS signaling listener started on port %hu"
                     : "Signaling listener started on port %hu",
               bound);
  return bound;
}

// Takes a socket through three gates in order: the rate limiter, the check that its listener is
// still current, and the per-address budget. Only a socket that passes all of them gets an id, a
// table entry and a deadline.
void BonjourSignalingService::handleIncomingConnection(asio::ip::tcp::socket socket,
                                                       std::shared_ptr<asio::ssl::context> tls,
                                                       const asio::ip::tcp::acceptor* from) {
  asio::error_code ec;
  // The peer may already be gone, and then there is no address to read. All such sockets share the
  // key "unknown" and so count against one common limit.
  auto remote = socket.remote_endpoint(ec);
  const std::string key = ec ? std::string("unknown") : remote.address().to_string();
  // The limiter logs the refusal (folded over a window). A /64 has no bound of its own: the room
  // it fills is taken from it first (the budget's trim).
  const auto attempt = rateLimiter_.admit(key);
  if (!attempt) {
    socket.close(ec);
    return;
  }
  const std::string address = ConnectionSecurity::ConnectionRateLimiter::addressKey(key);
  // Filled under the lock but ended after it. connectionEnded() takes mutex_ too, so an end that
  // reported back at once would deadlock here.
  std::vector<std::shared_ptr<SignalingConnection>> overBudget;
  std::shared_ptr<SignalingConnection> connection;
  {
    std::lock_guard lock(mutex_);
    // Accepted just as stopListening() took the listener away: not admitted.
    if (from != listener_.get() && from != tlsListener_.get()) return;
    // Admission and budget_.open() share one hold of the lock, so two sockets arriving together
    // cannot both take an address's last place.
    if (budget_.admit(address) == stranger_budget::Admission::admitted) {
      // The same id keys accepted_ and the budget and comes back as the connection's generation().
      // Outgoing connections draw from this counter as well, so an id names one connection
      // whichever side opened it.
      const std::uint64_t id = nextConnectionID_++;
      auto stream =
          tls ? SignalingStream::tls(std::move(socket), tls, asio::ssl::stream_base::server)
              : SignalingStream::plain(std::move(socket));
      connection = makeConnection(std::move(stream), id);
      // Nothing is displaced yet: that takes a verified offer.
      auto& accepted = accepted_[id];
      accepted.connection = connection;
      accepted.address = address;
      accepted.attempt = attempt;
      // The timer holds the id and a weak reference rather than the connection, so a pending
      // deadline prolongs the life of neither the service nor the connection.
      accepted.deadline = timers_->schedule(SignalingStrangerBudget::kTimeToBeTakenUp, executor_,
                                            [weakSelf = weak_from_this(), id] {
                                              if (auto self = weakSelf.lock())
                                                self->closeIfNotTakenUp(id);
                                            });
      // A TLS client has its handshake before it can offer.
      const auto chance =
          tls ? SignalingStrangerBudget::kTLSHandshakeTime + SignalingStrangerBudget::kChanceToOffer
              : SignalingStrangerBudget::kChanceToOffer;
      // The time limit is the current time plus `chance`. A plain client gets kChanceToOffer; a
      // TLS client gets kTLSHandshakeTime on top, so a slow handshake does not use up its time to
      // offer.
      budget_.open(id, address, ConnectionSecurity::ConnectionRateLimiter::networkKey(key),
                   timers_->now() + chance);
      // Never the newcomer itself: its offer has yet to be read.
      overBudget = trimLocked();
      isConnected_ = true;
    }
  }
  // Still null only when the budget refused. The socket was not moved from in that case and can be
  // closed here.
  if (!connection) {
    connectionLog_.errorFrom(address,
                             "Refused a signaling connection from %s: %zu of its connections "
                             "are open",
                             address.c_str(), SignalingStrangerBudget::kOpenPerAddress);
    socket.close(ec);
    return;
  }
  endOverBudget(std::move(overBudget));
  asio::co_spawn(executor_, openAccepted(weak_from_this(), connection), asio::detached);
}

// Holds the connection strongly and the service weakly, so the service may disappear during either
// wait. It is therefore locked again after each one and never assumed to be there.
asio::awaitable<void> BonjourSignalingService::openAccepted(
    std::weak_ptr<BonjourSignalingService> weakSelf,
    std::shared_ptr<SignalingConnection> connection) {
  // A bare connect costs a socket until its deadline, and no handshake.
  if (const asio::error_code silent = co_await connection->awaitPeerBytes()) {
    if (auto self = weakSelf.lock()) self->connectionEnded(connection->generation(), std::nullopt);
    co_return;
  }
  // A TLS peer that never finishes its handshake must not hold the slot forever.
  const asio::error_code ec = co_await connection->open(SignalingStrangerBudget::kTLSHandshakeTime);
  auto self = weakSelf.lock();
  if (!self) co_return;
  const std::string address = shownAddress(connection->remoteAddress());
  if (ec) {
    self->connectionLog_.errorFrom(address, "Signaling connection failed: %s",
                                   ec.message().c_str());
    self->connectionEnded(connection->generation(), ec.message());
    co_return;
  }
  self->connectionLog_.infoFrom(address, "Signaling client connected");
  // Reached only once the stream is open. connect() keeps the same order for outgoing connections.
  connection->start();
}

// Hands over to a new subscriber: messages that piled up without one come first, then whatever is
// sent to the new stream. Only the latest subscriber is served.
SignalingMessageStream BonjourSignalingService::receiveMessages() {
  // Unbounded as a queue: the intake budget bounds what it holds, and a full queue would drop
  // another connection's message to make room.
  auto broadcaster =
      std::make_shared<Broadcaster<SignalingStreamItem>>(std::numeric_limits<std::size_t>::max());
  std::lock_guard lock(mutex_);
  std::vector<SignalingStreamItem> waiting = std::move(pendingMessages_);
  // A moved-from vector is valid but its contents are unspecified, so it is cleared explicitly;
  // leftovers would reach the next subscriber a second time.
  pendingMessages_.clear();
  // The earlier subscriber's stream is not finished; it simply receives nothing more.
  stream_ = broadcaster;
  return broadcaster->subscribeWithItems(std::span<const SignalingStreamItem>(waiting));
}

// Moving stream_ out under the lock lets exactly one caller finish it; a later call finds null and
// returns. An error is sent as the last item before the end, while std::nullopt gives a plain end.
void BonjourSignalingService::finishStream(std::optional<std::string> error) {
  std::shared_ptr<Broadcaster<SignalingStreamItem>> stream;
  {
    std::lock_guard lock(mutex_);
    stream = std::move(stream_);
  }
  if (!stream) return;
  if (error) stream->send(SignalingStreamItem{std::nullopt, error});
  stream->finish();
}

// Serves accepted and outgoing connections alike. Comparing generations protects a newer
// connection from a late report: if connection 7 was replaced by 8, the end of 7 leaves
// clientConnection_ and the subscriber's stream alone.
void BonjourSignalingService::connectionEnded(std::uint64_t connectionID,
                                              std::optional<std::string> error) {
  bool wasOutgoing = false;
  {
    std::lock_guard lock(mutex_);
    forgetAcceptedLocked(connectionID);
    if (clientConnection_ && clientConnection_->generation() == connectionID) {
      clientConnection_.reset();
      wasOutgoing = true;
    }
  }
  // The end of the outgoing connection ends the subscriber's stream.
  if (wasOutgoing)
    finishStream(error ? error
                       : std::optional<std::string>(
                             SignalingError::describe(SignalingError::Kind::notConnected)));
}

// Empties the listener and connection state in one step under the lock, then closes what it took
// out. clientConnection_ is not touched; ending that is the task of disconnect().
void BonjourSignalingService::stopListening() {
  std::shared_ptr<asio::ip::tcp::acceptor> plain, tls;
  std::map<std::uint64_t, Accepted> accepted;
  {
    std::lock_guard lock(mutex_);
    // Moving leaves the members null, and that is what makes handleIncomingConnection() turn away
    // sockets accepted before the posted close has run.
    plain = std::move(listener_);
    tls = std::move(tlsListener_);
    accepted.swap(accepted_);
    // Their ends no longer find them in the table: the budget lets them go now, or an address
    // would stay at its bound after a restart for connections it no longer holds.
    for (const auto& entry : accepted) budget_.forget(entry.first);
    currentID_.reset();
    heldID_.reset();
    isListening_ = false;
    isConnected_ = false;
  }
  for (auto& [id, entry] : accepted) {
    entry.deadline.cancel();
    entry.connection->end();
  }
  connectionLog_.flush();
  peerLog_.flush();
  for (auto& acceptor : {plain, tls}) {
    if (acceptor) {
      asio::post(acceptor->get_executor(), [acceptor] {
        asio::error_code ec;
        acceptor->close(ec);
      });
    }
  }
  finishStream(std::nullopt);
}

// Because the connection is taken out first, its own end no longer matches in connectionEnded().
// The subscriber therefore sees a plain end of stream, not the "not connected" error.
void BonjourSignalingService::disconnect() {
  std::shared_ptr<SignalingConnection> client;
  {
    std::lock_guard lock(mutex_);
    client = std::move(clientConnection_);
    isConnected_ = false;
  }
  if (client) client->end();
  finishStream(std::nullopt);
}

bool BonjourSignalingService::isConnected() const {
  std::lock_guard lock(mutex_);
  return isConnected_;
}

// Returns once the connection is open and started. A bad port or missing PIN throws SignalingError
// before any network work; resolve, connect and handshake failures throw asio::system_error.
asio::awaitable<void> BonjourSignalingService::connect(std::string host, std::uint16_t port) {
  if (port == 0) throw SignalingError(SignalingError::Kind::connectionFailed);
  std::shared_ptr<asio::ssl::context> tls;
  if (options_.requireTLS) {
    if (!options_.connectionPIN)
      throw SignalingError(SignalingError::Kind::tlsConfigurationInvalid);
    tls = SignalingTLS::makeClientContext(ConnectionSecurity::deriveKey(*options_.connectionPIN));
  }
  asio::ip::tcp::resolver resolver(executor_);
  auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
  asio::ip::tcp::socket socket(executor_);
  // Tries the resolved endpoints in turn until one connects. The error comes back as a value so
  // that it can be logged before it is thrown.
  auto [ec, endpoint] = co_await asio::async_connect(socket, endpoints, kTuple);
  if (ec) {
    logger_.error("Signaling connect failed: %s", ec.message().c_str());
    throw asio::system_error(ec);
  }
  auto stream = tls ? SignalingStream::tls(std::move(socket), tls, asio::ssl::stream_base::client)
                    : SignalingStream::plain(std::move(socket));
  std::shared_ptr<SignalingConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = makeConnection(std::move(stream), nextConnectionID_++);
    // Stored before the handshake, so disconnect() can already find and end a connection that is
    // still opening.
    clientConnection_ = connection;
  }
  const asio::error_code hec = co_await connection->open();
  if (hec) {
    logger_.error("Signaling connect failed: %s", hec.message().c_str());
    // Clears the slot and passes the error text to the subscriber's stream, so a failed handshake
    // reaches the message reader as well as the caller of connect().
    connectionEnded(connection->generation(), hec.message());
    throw asio::system_error(hec);
  }
  {
    std::lock_guard lock(mutex_);
    isConnected_ = true;
  }
  logger_.info("Signaling connected");
  connection->start();
}

// Returns the message untouched unless signing is enforced. Fingerprint and public key must be
// filled in before the payload is taken, so that the payload comes from the message as it will be
// sent. Changing the message after signing risks a signature that no longer matches.
VersionedSignalingMessage BonjourSignalingService::signMessageIfNeeded(
    VersionedSignalingMessage message) const {
  if (!options_.enforceSignedMessages) return message;
  const auto& identity = options_.identityService;
  if (!identity) throw SignalingError(SignalingError::Kind::missingSigningIdentity);
  message.envelope.sender.publicKeyFingerprint = identity->fingerprint();
  message.senderPublicKey = identity->publicKeyData();
  const Bytes payload = message.unsignedPayloadData();
  message.signature = identity->sign(payload);
  return message;
}

// Signing and encoding come before the connection is looked up, so a missing identity is reported
// even when nothing is connected.
asio::awaitable<void> BonjourSignalingService::send(VersionedSignalingMessage message,
                                                    std::optional<std::uint64_t> replyOn) {
  const VersionedSignalingMessage signedMessage = signMessageIfNeeded(std::move(message));
  Bytes body = coder_.encoder()->encode(signedMessage);
  co_await sendRaw(std::move(body), replyOn);
}

// With replyOn the body goes to exactly that connection, and if it has gone the send fails instead
// of falling back to another peer. Without it the outgoing connection is preferred, then the
// current accepted one.
asio::awaitable<void> BonjourSignalingService::sendRaw(Bytes body,
                                                       std::optional<std::uint64_t> replyOn) {
  std::shared_ptr<SignalingConnection> connection;
  {
    std::lock_guard lock(mutex_);
    if (replyOn) {
      if (const auto it = accepted_.find(*replyOn); it != accepted_.end())
        connection = it->second.connection;
      if (clientConnection_ && clientConnection_->generation() == *replyOn)
        connection = clientConnection_;
    } else {
      connection = clientConnection_ ? clientConnection_ : currentLocked();
    }
  }
  // Catches what is known beforehand. A connection lost after this check shows up through
  // writeFrame(), as a refusal or as an error.
  if (!connection || !connection->isReady())
    throw SignalingError(SignalingError::Kind::notConnected);
  bool refused = false;
  const std::optional<std::string> error =
      co_await writeFrame(std::move(connection), std::move(body), refused);
  if (refused) throw SignalingError(SignalingError::Kind::notConnected);
  // The frame was taken but abandoned, so the connection's own text is passed on; a refusal above
  // counts as not being connected.
  if (error) throw std::runtime_error(*error);
}

// Fills in everything but the signature. `role` matters only while no local peer is set: the
// sender is then made up with a fresh random id, so two such messages carry different sender ids.
// Call setLocalPeer() first when the sender must stay the same.
VersionedSignalingMessage BonjourSignalingService::build(SignalingEvent event,
                                                         std::optional<Uuid> sessionID,
                                                         QuellbrookRole role) const {
  VersionedSignalingMessage message;
  message.minimumProtocolVersion = kProtocolVersion;
  message.envelope.id = Uuid::random();
  message.envelope.protocolVersion = kProtocolVersion;
  message.envelope.sentAt = now();
  message.envelope.sessionID = sessionID;
  std::optional<SignalingPeer> sender;
  {
    std::lock_guard lock(mutex_);
    sender = localPeer_;
  }
  message.envelope.sender =
      sender ? *sender : SignalingPeer{Uuid::random(), role, std::nullopt, std::nullopt};
  message.envelope.event = std::move(event);
  return message;
}

// Messages are built into named variables before co_await: g++ 12 mishandles temporaries made
// inside a co_await expression.
asio::awaitable<void> BonjourSignalingService::sendOffer(const SessionOfferMessage& offer,
                                                         const HostIdentity&) {
  VersionedSignalingMessage message =
      build(SignalingEvent::offer(offer), offer.sessionID, QuellbrookRole::client);
  co_await send(std::move(message));
}

// Passing replyOn ties the answer to one connection, so it cannot reach another client that has
// become current in the meantime.
asio::awaitable<void> BonjourSignalingService::sendAnswer(const SessionAnswerMessage& answer,
                                                          const ClientIdentity&,
                                                          std::optional<std::uint64_t> replyOn) {
  VersionedSignalingMessage message =
      build(SignalingEvent::answer(answer), answer.sessionID, QuellbrookRole::host);
  co_await send(std::move(message), replyOn);
}

// Takes no replyOn, so it follows the default choice in sendRaw(): the outgoing connection if
// there is one, otherwise the current accepted one.
asio::awaitable<void> BonjourSignalingService::sendCandidate(const ICECandidateMessage& candidate) {
  VersionedSignalingMessage message =
      build(SignalingEvent::iceCandidate(candidate), candidate.sessionID, QuellbrookRole::host);
  co_await send(std::move(message));
}

// Sends nothing and so succeeds without a connection. The co_return is what makes this body a
// coroutine.
asio::awaitable<void> BonjourSignalingService::sendHello(const HostIdentity&) {
  logger_.info("Hello to host (no-op in LAN signaling)");
  co_return;
}

}  // namespace norvane
