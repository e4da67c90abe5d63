#include "discovery/bonjour_signaling_service.h"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "async/accept_loop.h"
#include "async/as_tuple.h"
#include "async/tcp_listener.h"
#include "discovery/signaling_frame_reader.h"
#include "logging/repeated_log_lines.h"
#include "permissions/crypto_identity_service.h"
#include "shared_protocol/signaling/signaling_message_intake.h"

namespace norvane {

namespace {

// Where the JSON parser gave up on `text`, if it did: a log line can point there without quoting
// the peer's text, as the parser's own messages do.
std::optional<std::size_t> syntaxErrorOffset(std::string_view text) {
  struct Finder : nlohmann::json_sax<json::Json> {
    std::optional<std::size_t> offset;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&,
                     const json::Json::exception&) override {
      offset = position;
      return false;
    }
  } finder;
  json::Json::sax_parse(text, &finder);
  return finder.offset;
}

void logListenerFailure(const Logger& logger, bool isTLS, const std::error_code& ec) {
  logger.error(isTLS ? "TLS signaling listener failed: %s" : "Signaling listener failed: %s",
               ec.message().c_str());
}

FramedSessionOptions connectionOptions() {
  return {
      // Sends wait behind a peer that does not read; far past any signaling exchange, the
      // connection fails instead.
      .maxQueuedWriteBytes = 64 * 1024 * 1024,
      // One whole frame of the largest body.
      .readChunkBytes = SignalingFrameReader::kMaxBodyBytes + 4,
      .keepAlive = FramedSessionOptions::KeepAlive{ConnectionSecurity::kKeepAliveIdleSeconds,
                                                   ConnectionSecurity::kKeepAliveIntervalSeconds,
                                                   ConnectionSecurity::kKeepAliveProbeCount},
  };
}

// What the reading of one connection keeps.
struct ConnectionReading {
  // Frames read so far, and whether one of them showed a trusted key (which lifts the bound).
  std::size_t framesRead = 0;
  bool trustedKeyShown = false;
  // Invalid headers and undecodable bodies in a row.
  int invalidInARow = 0;
  // Set when the connection is being closed for what it sent: the rest of what was read is
  // ignored.
  bool gaveUp = false;
  // The peer's address as the socket gave it (empty when it could not tell), and as the log shows
  // it; taken at the start: a closed socket no longer knows its peer.
  std::string address;
  std::string remoteAddress;
  std::weak_ptr<SignalingConnection> connection;
};

// Queues `body` on `connection` and resumes on the caller's executor once it was written (no
// error) or abandoned (its error). Sets `refused` when the connection took nothing.
asio::awaitable<std::optional<std::string>> writeFrame(
    std::shared_ptr<SignalingConnection> connection, Bytes body, bool& refused) {
  using Result = std::optional<std::string>;
  // Named: g++ 12 destroys a lambda made inside a co_await expression twice.
  const auto initiate = [&](auto handler) {
    // Shared: a send completion must be copyable, the coroutine's handler is move-only.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    const auto resume = [shared](Result error) {
      asio::post(
          asio::get_associated_executor(*shared),
          [shared, error = std::move(error)]() mutable { std::move (*shared)(std::move(error)); });
    };
    // Not held while the send waits: the queued completion holds this coroutine, and a frame
    // holding the connection back would keep both alive if the executor is torn down first.
    const auto sending = std::move(connection);
    if (!sending->send({}, std::move(body), resume)) {
      refused = true;
      resume(std::nullopt);
    }
  };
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
  return "";
}

std::shared_ptr<BonjourSignalingService> BonjourSignalingService::create(
    asio::any_io_executor executor, Options options) {
  return std::shared_ptr<BonjourSignalingService>(
      new BonjourSignalingService(std::move(executor), std::move(options)));
}

BonjourSignalingService::BonjourSignalingService(asio::any_io_executor executor, Options options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      timers_(options_.timers ? options_.timers : std::make_shared<SteadyTimerSource>(executor_)),
      connectionLog_(
          logger_, SignalingStrangerBudget::kLogWindow, "signaling connections within 60 s",
          [timers = timers_] { return timers->now(); }, "address"),
      peerLog_(
          logger_, SignalingStrangerBudget::kLogWindow, "signaling messages within 60 s",
          [timers = timers_] { return timers->now(); }, "address"),
      replayGuard_(SignalingReplayGuard::Limits{SignalingStrangerBudget::kReplayIDsPerKey,
                                                SignalingStrangerBudget::kReplayIDsInTotal},
                   {options_.clock, {}}) {}

BonjourSignalingService::~BonjourSignalingService() {
  for (auto* acceptor : {&listener_, &tlsListener_}) {
    if (*acceptor) {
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

Date BonjourSignalingService::now() const {
  return options_.clock ? options_.clock() : Date::now();
}

void BonjourSignalingService::setLocalPeer(const SignalingPeer& peer) {
  std::lock_guard lock(mutex_);
  localPeer_ = peer;
}

std::shared_ptr<asio::ssl::context> BonjourSignalingService::tlsContextFor(const std::string& pin) {
  return SignalingTLS::makeServerContext(ConnectionSecurity::deriveKey(pin));
}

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
  auto onAccepted = [weakSelf = weak_from_this(), tls,
                     from = acceptor.get()](asio::ip::tcp::socket socket) {
    auto self = weakSelf.lock();
    if (!self) return false;
    self->handleIncomingConnection(std::move(socket), tls, from);
    return true;
  };
  asio::co_spawn(acceptor->get_executor(),
                 runAcceptLoop(acceptor, std::move(hooks), std::move(onAccepted)), asio::detached);
  logger_.info(isTLS ? "TLS signaling listener started on port %hu"
                     : "Signaling listener started on port %hu",
               bound);
  return bound;
}

void BonjourSignalingService::handleIncomingConnection(asio::ip::tcp::socket socket,
                                                       std::shared_ptr<asio::ssl::context> tls,
                                                       const asio::ip::tcp::acceptor* from) {
  asio::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  const std::string key = ec ? std::string("unknown") : remote.address().to_string();
  const std::string address = ConnectionSecurity::ConnectionRateLimiter::addressKey(key);
  const std::string network = ConnectionSecurity::ConnectionRateLimiter::networkKey(key);
  bool knownClient;
  {
    std::lock_guard lock(mutex_);
    knownClient = isKnownClientAddressLocked(address);
  }
  // The limiter logs the refusal (once per network and window).
  if (!rateLimiter_.shouldAllow(key, knownClient)) {
    socket.close(ec);
    return;
  }
  std::vector<std::shared_ptr<SignalingConnection>> overBudget;
  std::shared_ptr<SignalingConnection> connection;
  stranger_budget::Admission admission;
  {
    std::lock_guard lock(mutex_);
    // Accepted just as stopListening() took the listener away: not admitted.
    if (from != listener_.get() && from != tlsListener_.get()) return;
    admission = stranger_budget::admit(holdingsLocked(), address, network, knownClient);
    if (admission == stranger_budget::Admission::admitted) {
      const std::uint64_t id = nextConnectionID_++;
      auto stream =
          tls ? SignalingStream::tls(std::move(socket), tls, asio::ssl::stream_base::server)
              : SignalingStream::plain(std::move(socket));
      connection = makeConnection(std::move(stream), id);
      // Nothing is displaced yet: that takes a verified offer.
      auto& accepted = accepted_[id];
      accepted.connection = connection;
      accepted.address = address;
      accepted.network = network;
      accepted.deadline = timers_->schedule(SignalingStrangerBudget::kTimeToBeTakenUp, executor_,
                                            [weakSelf = weak_from_this(), id] {
                                              if (auto self = weakSelf.lock())
                                                self->closeIfNotTakenUp(id);
                                            });
      overBudget = trimToBudgetLocked();
      isConnected_ = true;
    }
  }
  if (!connection) {
    if (admission == stranger_budget::Admission::addressFull) {
      connectionLog_.errorFrom(address,
                               "Refused a signaling connection from %s: %zu of its connections "
                               "are open",
                               address.c_str(), SignalingStrangerBudget::kOpenPerAddress);
    } else {
      connectionLog_.errorFrom(address,
                               "Refused a signaling connection from %s: %zu connections from %s "
                               "are open",
                               address.c_str(), SignalingStrangerBudget::kOpenPerNetwork,
                               network.c_str());
    }
    socket.close(ec);
    return;
  }
  endOverBudget(std::move(overBudget));
  asio::co_spawn(executor_, openAccepted(weak_from_this(), connection), asio::detached);
}

std::vector<stranger_budget::Holding> BonjourSignalingService::holdingsLocked() const {
  std::vector<stranger_budget::Holding> holdings;
  holdings.reserve(accepted_.size());
  for (const auto& [id, accepted] : accepted_) {
    holdings.push_back({id, accepted.address, accepted.network,
                        accepted.keyTrusted || isKnownClientAddressLocked(accepted.address),
                        accepted.takenUp, accepted.spoke, currentID_ == id});
  }
  return holdings;
}

std::vector<std::shared_ptr<SignalingConnection>> BonjourSignalingService::trimToBudgetLocked() {
  std::vector<std::shared_ptr<SignalingConnection>> closed;
  while (const auto id = stranger_budget::toClose(holdingsLocked())) {
    if (auto connection = forgetAcceptedLocked(*id)) closed.push_back(std::move(connection));
  }
  return closed;
}

void BonjourSignalingService::endOverBudget(
    std::vector<std::shared_ptr<SignalingConnection>> connections) {
  for (auto& connection : connections) {
    const std::string address =
        connection->remoteAddress().empty() ? "unknown" : connection->remoteAddress();
    connectionLog_.infoFrom(address,
                            "Closed the signaling connection from %s: strangers' connections are "
                            "at their bound",
                            address.c_str());
    connection->end();
  }
}

bool BonjourSignalingService::isKnownClientAddressLocked(const std::string& address) const {
  return std::find(knownClientAddresses_.begin(), knownClientAddresses_.end(), address) !=
         knownClientAddresses_.end();
}

void BonjourSignalingService::markSpoke(std::uint64_t connectionID) {
  std::lock_guard lock(mutex_);
  if (const auto it = accepted_.find(connectionID); it != accepted_.end()) it->second.spoke = true;
}

void BonjourSignalingService::closeIfNotTakenUp(std::uint64_t connectionID) {
  std::shared_ptr<SignalingConnection> closed;
  {
    std::lock_guard lock(mutex_);
    const auto it = accepted_.find(connectionID);
    if (it == accepted_.end() || it->second.takenUp || it->second.keyTrusted) return;
    closed = forgetAcceptedLocked(connectionID);
  }
  const std::string address = closed->remoteAddress().empty() ? "unknown" : closed->remoteAddress();
  connectionLog_.infoFrom(
      address, "Closed signaling connection with %s: no offer taken up within %lld s",
      address.c_str(), static_cast<long long>(SignalingStrangerBudget::kTimeToBeTakenUp.count()));
  closed->end();
}

void BonjourSignalingService::trustedKeyShown(std::uint64_t connectionID) {
  std::lock_guard lock(mutex_);
  const auto it = accepted_.find(connectionID);
  if (it == accepted_.end()) return;
  it->second.keyTrusted = true;
  it->second.deadline.cancel();
  const std::string& address = it->second.address;
  if (const auto known =
          std::find(knownClientAddresses_.begin(), knownClientAddresses_.end(), address);
      known != knownClientAddresses_.end()) {
    knownClientAddresses_.erase(known);
  }
  knownClientAddresses_.push_back(address);
  if (knownClientAddresses_.size() > SignalingStrangerBudget::kKnownClientAddresses)
    knownClientAddresses_.pop_front();
}

void BonjourSignalingService::offerVerified(std::uint64_t connectionID, const SignalingPeer& sender,
                                            bool senderTrusted) {
  std::shared_ptr<SignalingConnection> replaced;
  {
    std::lock_guard lock(mutex_);
    const auto it = accepted_.find(connectionID);
    if (it == accepted_.end()) return;
    auto& accepted = it->second;
    accepted.offered = true;
    accepted.offerKey = sender.publicKeyFingerprint.value_or("");
    accepted.keyTrusted = senderTrusted;
    if (currentID_ == connectionID) return;
    const auto current = currentID_ ? accepted_.find(*currentID_) : accepted_.end();
    if (current == accepted_.end()) {
      currentID_ = connectionID;
      return;
    }
    const offer_precedence::Newcomer newcomer{
        senderTrusted, !accepted.offerKey.empty() && accepted.offerKey == current->second.offerKey,
        false};
    // Otherwise the newcomer stays open beside the current connection, for its own answer.
    if (offer_precedence::decide(newcomer, currentStandingLocked()) ==
        offer_precedence::Verdict::replaces)
      replaced = takePlaceLocked(connectionID, true);
  }
  if (replaced) replaced->end();
}

offer_precedence::Standing BonjourSignalingService::currentStandingLocked() const {
  if (heldID_ && heldID_ == currentID_) return offer_precedence::Standing::promptWaiting;
  const auto current = currentID_ ? accepted_.find(*currentID_) : accepted_.end();
  if (current != accepted_.end() && current->second.keyTrusted)
    return offer_precedence::Standing::trustedClient;
  return offer_precedence::Standing::stranger;
}

std::shared_ptr<SignalingConnection> BonjourSignalingService::takePlaceLocked(
    std::uint64_t connectionID, bool closeReplaced) {
  std::shared_ptr<SignalingConnection> replaced;
  if (currentID_ && *currentID_ != connectionID) {
    if (closeReplaced) {
      replaced = forgetAcceptedLocked(*currentID_);
    } else if (heldID_ == currentID_) {
      heldID_.reset();
    }
  }
  currentID_ = connectionID;
  return replaced;
}

std::shared_ptr<SignalingConnection> BonjourSignalingService::forgetAcceptedLocked(
    std::uint64_t connectionID) {
  const auto it = accepted_.find(connectionID);
  if (it == accepted_.end()) return nullptr;
  auto connection = std::move(it->second.connection);
  it->second.deadline.cancel();
  accepted_.erase(it);
  if (heldID_ == connectionID) heldID_.reset();
  if (currentID_ == connectionID) {
    currentID_.reset();
    // The newest connection that stood beside it (a verified offer held back) takes the place.
    for (auto newest = accepted_.rbegin(); newest != accepted_.rend(); ++newest) {
      if (newest->second.offered) {
        currentID_ = newest->first;
        break;
      }
    }
  }
  isConnected_ = !accepted_.empty() || clientConnection_ != nullptr;
  return connection;
}

std::shared_ptr<SignalingConnection> BonjourSignalingService::currentLocked() const {
  if (!currentID_) return nullptr;
  const auto it = accepted_.find(*currentID_);
  return it == accepted_.end() ? nullptr : it->second.connection;
}

ConnectionHold BonjourSignalingService::holdConnection(std::uint64_t connectionID) {
  std::shared_ptr<SignalingConnection> replaced;
  std::vector<std::shared_ptr<SignalingConnection>> overBudget;
  {
    std::lock_guard lock(mutex_);
    const auto it = accepted_.find(connectionID);
    if (it == accepted_.end() || !it->second.offered || !it->second.connection->isReady())
      return ConnectionHold::closed;
    const auto current = currentID_ ? accepted_.find(*currentID_) : accepted_.end();
    if (current != accepted_.end() && current->first != connectionID) {
      const offer_precedence::Newcomer holder{
          it->second.keyTrusted,
          !it->second.offerKey.empty() && it->second.offerKey == current->second.offerKey, true};
      switch (offer_precedence::decide(holder, currentStandingLocked())) {
        case offer_precedence::Verdict::replaces:
          replaced = takePlaceLocked(connectionID, true);
          break;
        case offer_precedence::Verdict::setsAside:
          takePlaceLocked(connectionID, false);
          break;
        case offer_precedence::Verdict::standsBeside:
          return ConnectionHold::placeTaken;
      }
    }
    currentID_ = connectionID;
    heldID_ = connectionID;
    // Taken up: its deadline and the bound on connections waiting for that no longer apply.
    it->second.takenUp = true;
    it->second.deadline.cancel();
    overBudget = trimToBudgetLocked();
  }
  if (replaced) replaced->end();
  endOverBudget(std::move(overBudget));
  return ConnectionHold::held;
}

void BonjourSignalingService::releaseConnection(std::uint64_t connectionID) {
  std::lock_guard lock(mutex_);
  if (heldID_ == connectionID) heldID_.reset();
}

asio::awaitable<void> BonjourSignalingService::openAccepted(
    std::weak_ptr<BonjourSignalingService> weakSelf,
    std::shared_ptr<SignalingConnection> connection) {
  // A bare connect costs a socket until its deadline, and no handshake.
  if (const asio::error_code silent = co_await connection->awaitPeerBytes()) {
    if (auto self = weakSelf.lock()) self->connectionEnded(connection->generation(), std::nullopt);
    co_return;
  }
  if (auto self = weakSelf.lock()) self->markSpoke(connection->generation());
  // A TLS peer that never finishes its handshake must not hold the slot forever.
  const asio::error_code ec = co_await connection->open(SignalingStrangerBudget::kTLSHandshakeTime);
  auto self = weakSelf.lock();
  if (!self) co_return;
  const std::string address =
      connection->remoteAddress().empty() ? "unknown" : connection->remoteAddress();
  if (ec) {
    self->connectionLog_.errorFrom(address, "Signaling connection failed: %s",
                                   ec.message().c_str());
    self->connectionEnded(connection->generation(), ec.message());
    co_return;
  }
  self->connectionLog_.infoFrom(address, "Signaling client connected");
  connection->start();
}

std::shared_ptr<SignalingConnection> BonjourSignalingService::makeConnection(
    SignalingStream stream, std::uint64_t connectionID) {
  auto reading = std::make_shared<ConnectionReading>();
  const std::weak_ptr<BonjourSignalingService> weakSelf = weak_from_this();
  SignalingConnection::Handlers handlers;
  handlers.onFrame = [weakSelf, reading](std::uint64_t id, SignalingFrame frame) {
    auto self = weakSelf.lock();
    if (!self || reading->gaveUp) return;
    const auto giveUp = [&](const char* why) {
      reading->gaveUp = true;
      if (auto connection = reading->connection.lock()) connection->end(why);
    };
    // Each frame costs a decode and a signature check: a stranger's connection gets a bounded
    // number of them.
    if (!reading->trustedKeyShown &&
        ++reading->framesRead > SignalingStrangerBudget::kFramesPerConnection) {
      self->peerLog_.errorFrom(reading->address,
                               "Closing signaling connection with %s after %zu frames without a "
                               "trusted key",
                               reading->remoteAddress.c_str(),
                               SignalingStrangerBudget::kFramesPerConnection);
      giveUp("Signaling connection closed after too many frames without a trusted key.");
      return;
    }
    if (frame.body) {
      const auto outcome = self->processFrame(*frame.body, id, reading->address);
      reading->invalidInARow = outcome.decoded ? 0 : reading->invalidInARow + 1;
      if (outcome.trustedKey) reading->trustedKeyShown = true;
    } else {
      self->peerLog_.errorFrom(reading->address, "Invalid signaling message length: %ld",
                               static_cast<long>(frame.length));
      ++reading->invalidInARow;
    }
    // A peer that is out of step this long is not resynchronising.
    if (reading->invalidInARow < SignalingStrangerBudget::kInvalidFramesInARow) return;
    self->peerLog_.errorFrom(reading->address,
                             "Closing signaling connection with %s after %d invalid frames in a "
                             "row",
                             reading->remoteAddress.c_str(),
                             SignalingStrangerBudget::kInvalidFramesInARow);
    giveUp("Signaling connection closed after repeated invalid frames.");
  };
  handlers.onClosed = [weakSelf, reading](std::uint64_t id) {
    if (auto self = weakSelf.lock()) {
      self->connectionLog_.infoFrom(reading->address, "Signaling connection closed by peer");
      self->connectionEnded(id, std::nullopt);
    }
  };
  handlers.onFailed = [weakSelf, reading](std::uint64_t id, std::string error) {
    if (auto self = weakSelf.lock()) {
      if (!reading->gaveUp)
        self->connectionLog_.errorFrom(reading->address, "Signaling receive ended: %s",
                                       error.c_str());
      self->connectionEnded(id, std::move(error));
    }
  };
  auto connection = SignalingConnection::create(std::move(stream), connectionID,
                                                connectionOptions(), std::move(handlers));
  reading->connection = connection;
  reading->address = connection->remoteAddress();
  reading->remoteAddress = reading->address.empty() ? "unknown" : reading->address;
  return connection;
}

BonjourSignalingService::FrameOutcome BonjourSignalingService::processFrame(
    const std::string& body, std::uint64_t connectionID, const std::string& remoteAddress) {
  const std::string& from = remoteAddress;
  VersionedSignalingMessage message;
  try {
    message = coder_.decoder()->decode<VersionedSignalingMessage>(
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  } catch (const json::DecodingError& e) {
    // The decoder's texts quote the peer's bytes; the log gets only where or what kind.
    if (const auto offset = syntaxErrorOffset(body)) {
      // The parser counts the end of input as one more byte read.
      peerLog_.errorFrom(
          from, "Failed to decode signaling message: not JSON (parsing stopped at byte %zu of %zu)",
          std::min(*offset, body.size()), body.size());
    } else {
      peerLog_.errorFrom(from, "Failed to decode signaling message: %s", json::toString(e.kind()));
    }
    return {false, false};
  }
  const auto result =
      SignalingMessageIntake::check(message, options_.enforceSignedMessages, kProtocolVersion);
  if (result.fingerprintMismatch) {
    peerLog_.errorFrom(
        from, "Incoming signaling fingerprint mismatch; normalizing to key-derived fingerprint");
  }
  switch (result.outcome) {
    case SignalingMessageIntake::Outcome::unsupportedVersion:
      peerLog_.errorFrom(from, "Rejected message requiring protocol v%ld, we support v%ld",
                         static_cast<long>(message.minimumProtocolVersion),
                         static_cast<long>(kProtocolVersion));
      return {};
    case SignalingMessageIntake::Outcome::badSignature:
      peerLog_.errorFrom(from, "Rejected signaling message due to signature verification failure");
      return {};
    case SignalingMessageIntake::Outcome::accepted:
      break;
  }
  const bool trusted = isTrustedSender(message.envelope.sender);
  switch (shouldAcceptMessage(message, trusted)) {
    case SignalingReplayGuard::Verdict::accepted:
      break;
    case SignalingReplayGuard::Verdict::replayed:
    case SignalingReplayGuard::Verdict::clockSkew:
      peerLog_.errorFrom(from, "Rejected signaling message due to replay/timestamp validation");
      return {};
    case SignalingReplayGuard::Verdict::senderFull:
      peerLog_.errorFrom(from,
                         "Rejected signaling message: its sender has %zu recent messages "
                         "remembered",
                         SignalingStrangerBudget::kReplayIDsPerKey);
      return {};
  }
  if (trusted) trustedKeyShown(connectionID);
  auto admission = intakeBudget_.admit(connectionID, trusted);
  if (!admission.ticket) {
    // The sender's own message goes; what others sent waits on.
    const char* shown = remoteAddress.empty() ? "unknown" : remoteAddress.c_str();
    if (admission.refusal == SignalingIntakeBudget::Refusal::connectionFull) {
      peerLog_.errorFrom(from,
                         "Dropped a signaling message from %s: %zu of its messages wait to be "
                         "handled",
                         shown, SignalingStrangerBudget::kWaitingPerConnection);
    } else {
      peerLog_.errorFrom(from,
                         "Dropped a signaling message from %s: %zu messages of untrusted senders "
                         "wait to be handled",
                         shown, SignalingStrangerBudget::kWaitingInTotal);
    }
    return {true, trusted};
  }
  // Before delivery, so that a reply to the offer finds its connection where it now belongs.
  if (message.envelope.kind() == SignalingMessageKind::offer)
    offerVerified(connectionID, message.envelope.sender, trusted);
  deliver(SignalingStreamItem{std::move(message), std::nullopt, connectionID, remoteAddress,
                              std::move(admission.ticket)});
  return {true, trusted};
}

bool BonjourSignalingService::isTrustedSender(const SignalingPeer& sender) const {
  return options_.isTrustedSender && options_.isTrustedSender(sender);
}

bool BonjourSignalingService::verifySignalingMessage(
    const VersionedSignalingMessage& message) const {
  return SignalingMessageIntake::verifySignalingMessage(message, options_.enforceSignedMessages);
}

SignalingReplayGuard::Verdict BonjourSignalingService::shouldAcceptMessage(
    const VersionedSignalingMessage& message, bool senderTrusted) {
  const auto& sender = message.envelope.sender;
  // Signed, the fingerprint is the carried key's (intake put it there); unsigned, the sender's id
  // is all there is to tell senders apart.
  const std::string senderKey = options_.enforceSignedMessages
                                    ? sender.publicKeyFingerprint.value_or("")
                                    : sender.id.toString();
  std::lock_guard lock(mutex_);
  return replayGuard_.admit(senderKey, senderTrusted, message.envelope.id, message.envelope.sentAt);
}

void BonjourSignalingService::deliver(SignalingStreamItem item) {
  std::shared_ptr<Broadcaster<SignalingStreamItem>> stream;
  {
    std::lock_guard lock(mutex_);
    if (!stream_ || stream_->isFinished() || stream_->subscriberCount() == 0) {
      pendingMessages_.push_back(std::move(item));
      if (pendingMessages_.size() > kMaxPendingMessages)
        pendingMessages_.erase(pendingMessages_.begin());
      return;
    }
    stream = stream_;
  }
  stream->send(std::move(item));
}

SignalingMessageStream BonjourSignalingService::receiveMessages() {
  // Unbounded as a queue: the intake budget bounds what it holds, and a full queue would drop
  // another connection's message to make room.
  auto broadcaster =
      std::make_shared<Broadcaster<SignalingStreamItem>>(std::numeric_limits<std::size_t>::max());
  std::lock_guard lock(mutex_);
  std::vector<SignalingStreamItem> waiting = std::move(pendingMessages_);
  pendingMessages_.clear();
  // The earlier subscriber's stream is not finished; it simply receives nothing more.
  stream_ = broadcaster;
  return broadcaster->subscribeWithItems(std::span<const SignalingStreamItem>(waiting));
}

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

void BonjourSignalingService::stopListening() {
  std::shared_ptr<asio::ip::tcp::acceptor> plain, tls;
  std::map<std::uint64_t, Accepted> accepted;
  {
    std::lock_guard lock(mutex_);
    plain = std::move(listener_);
    tls = std::move(tlsListener_);
    accepted.swap(accepted_);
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

// Connections that have not delivered a verified offer stay: one may be the next client.
void BonjourSignalingService::dropCurrentConnection() {
  std::shared_ptr<SignalingConnection> server, client;
  {
    std::lock_guard lock(mutex_);
    client = std::move(clientConnection_);
    if (currentID_) server = forgetAcceptedLocked(*currentID_);
    isConnected_ = false;
  }
  if (server) server->end();
  if (client) client->end();
}

bool BonjourSignalingService::isConnected() const {
  std::lock_guard lock(mutex_);
  return isConnected_;
}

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
    clientConnection_ = connection;
  }
  const asio::error_code hec = co_await connection->open();
  if (hec) {
    logger_.error("Signaling connect failed: %s", hec.message().c_str());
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

asio::awaitable<void> BonjourSignalingService::send(VersionedSignalingMessage message,
                                                    std::optional<std::uint64_t> replyOn) {
  const VersionedSignalingMessage signedMessage = signMessageIfNeeded(std::move(message));
  Bytes body = coder_.encoder()->encode(signedMessage);
  co_await sendRaw(std::move(body), replyOn);
}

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
  if (!connection || !connection->isReady())
    throw SignalingError(SignalingError::Kind::notConnected);
  bool refused = false;
  const std::optional<std::string> error =
      co_await writeFrame(std::move(connection), std::move(body), refused);
  if (refused) throw SignalingError(SignalingError::Kind::notConnected);
  if (error) throw std::runtime_error(*error);
}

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

asio::awaitable<void> BonjourSignalingService::sendAnswer(const SessionAnswerMessage& answer,
                                                          const ClientIdentity&,
                                                          std::optional<std::uint64_t> replyOn) {
  VersionedSignalingMessage message =
      build(SignalingEvent::answer(answer), answer.sessionID, QuellbrookRole::host);
  co_await send(std::move(message), replyOn);
}

asio::awaitable<void> BonjourSignalingService::sendCandidate(const ICECandidateMessage& candidate) {
  VersionedSignalingMessage message =
      build(SignalingEvent::iceCandidate(candidate), candidate.sessionID, QuellbrookRole::host);
  co_await send(std::move(message));
}

asio::awaitable<void> BonjourSignalingService::sendHello(const HostIdentity&) {
  logger_.info("Hello to host (no-op in LAN signaling)");
  co_return;
}

// By id, so that refusing one client's offer never closes a newer client's connection.
void BonjourSignalingService::dropConnection(std::uint64_t connectionID) {
  std::shared_ptr<SignalingConnection> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = forgetAcceptedLocked(connectionID);
    if (clientConnection_ && clientConnection_->generation() == connectionID)
      dropped = std::exchange(clientConnection_, nullptr);
    isConnected_ = !accepted_.empty() || clientConnection_ != nullptr;
  }
  if (dropped) dropped->end();
}

bool BonjourSignalingService::isConnectionOpen(std::uint64_t connectionID) const {
  std::lock_guard lock(mutex_);
  // An accepted connection counts from its admission, before it has spoken or finished a TLS
  // handshake.
  if (const auto it = accepted_.find(connectionID); it != accepted_.end())
    return it->second.connection->isOpen();
  return clientConnection_ && clientConnection_->generation() == connectionID &&
         clientConnection_->isReady();
}

}  // namespace norvane
