#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "async/broadcaster.h"
#include "async/timer_source.h"
#include "discovery/connection_security.h"
#include "discovery/session_coordinator_signaling.h"
#include "discovery/signaling_connection.h"
#include "discovery/signaling_intake_budget.h"
#include "discovery/signaling_offer_precedence.h"
#include "discovery/signaling_replay_guard.h"
#include "discovery/signaling_sender_allowance.h"
#include "discovery/signaling_stranger_budget.h"
#include "discovery/signaling_tls.h"
#include "logging/logger.h"
#include "logging/repeated_log_lines.h"
#include "shared_models/identity_models.h"
#include "shared_protocol/signaling/session_offer_messages.h"
#include "shared_protocol/signaling/signaling_coder.h"
#include "shared_protocol/signaling/signaling_message.h"

namespace norvane {

class CryptoIdentityService;
struct HelloMessage;

// Failures of the signaling service, with their fixed descriptions.
class SignalingError : public std::runtime_error {
 public:
  enum class Kind {
    listenerFailed,
    connectionFailed,
    notConnected,
    encodingFailed,
    tlsConfigurationInvalid,
    missingSigningIdentity
  };
  explicit SignalingError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}
  // A listener that could not open: on which port and why (empty when no call failed), for the
  // user's own words; the description stays the fixed one.
  SignalingError(Kind kind, std::uint16_t port, std::error_code cause) : SignalingError(kind) {
    port_ = port;
    cause_ = cause;
  }
  Kind kind() const noexcept { return kind_; }
  std::uint16_t port() const noexcept { return port_; }
  std::error_code cause() const noexcept { return cause_; }
  std::string errorDescription() const { return what(); }
  static const char* describe(Kind kind);
  friend bool operator==(const SignalingError& a, const SignalingError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
  std::uint16_t port_ = 0;
  std::error_code cause_;
};

// The host's signaling endpoint: a plain-TCP listener and a TLS-PSK listener sharing one current
// accepted connection, an optional outgoing connection, length-prefixed JSON frames, signature,
// version and replay checks on intake, and signing on send.
// A connection becomes the current one only by delivering a verified offer (signature and replay
// checks passed), and then only as offer_precedence decides: a trusted key's offer, or a newer
// connection of the current one's own key, replaces the current connection (which is closed); a
// stranger's offer is delivered for its answer on its own connection and displaces nothing. What
// connections of keys the host does not trust may hold (connections, frames read, waiting
// messages, log lines) is SignalingStrangerBudget, enforced here; the replay record has one size
// whoever sends.
class BonjourSignalingService : public std::enable_shared_from_this<BonjourSignalingService>,
                                public SessionCoordinatorSignaling {
 public:
  static constexpr std::size_t kMaxSignalingMessageBytes = 16384;
  static constexpr std::size_t kMaxPendingMessages = 32;
  static constexpr std::int64_t kProtocolVersion = 1;

  using WallClock = std::function<Date()>;

  struct Options {
    // Signs what is sent; needed while signing is enforced.
    std::shared_ptr<CryptoIdentityService> identityService;
    // Incoming messages must carry a valid signature and outgoing ones are signed.
    bool enforceSignedMessages = true;
    // startListening() and connect() use TLS keyed by connectionPIN.
    bool requireTLS = false;
    std::optional<std::string> connectionPIN;
    // Stamps outgoing messages and judges the freshness of incoming ones; empty: the system's.
    WallClock clock;
    // Times the verified-offer deadline and the connection log's windows; empty: real time on
    // the service's executor.
    std::shared_ptr<TimerSource> timers;
    // Whether the host trusts the key a verified message was signed with (the sender's id and
    // key-derived fingerprint); empty: it trusts none. Called on the network threads.
    std::function<bool(const SignalingPeer&)> isTrustedSender;
    // Room for strangers' connections within their chance to offer; on a host,
    // SignalingStrangerBudget::withinTheirChanceFor the descriptors it may open.
    std::size_t withinTheirChance = SignalingStrangerBudget::kWithinTheirChance;
    // Which connection of the fullest source goes when that room is full; empty: at random.
    stranger_budget::Connections::Draw drawConnection;
  };

  static std::shared_ptr<BonjourSignalingService> create(asio::any_io_executor executor,
                                                         Options options);
  static std::shared_ptr<BonjourSignalingService> create(asio::any_io_executor executor) {
    return create(std::move(executor), Options{});
  }
  ~BonjourSignalingService();

  // Opens a listener and returns the bound port (0 asks for any port). Plain TCP unless requireTLS.
  std::uint16_t startListening(std::uint16_t port) override;
  // A TLS listener keyed by the PIN (any PIN, also the empty one), whatever requireTLS holds.
  std::uint16_t startTLSListening(const std::string& pin, std::uint16_t port) override;
  bool supportsTLSListening() const override { return true; }
  void stopListening() override;
  // Client side: opens the outgoing connection and returns once it is ready.
  asio::awaitable<void> connect(std::string host, std::uint16_t port);
  void disconnect() override;
  void dropCurrentConnection() override;
  void dropConnection(std::uint64_t connectionID) override;
  bool isConnectionOpen(std::uint64_t connectionID) const override;
  ConnectionHold holdConnection(std::uint64_t connectionID) override;
  void releaseConnection(std::uint64_t connectionID) override;
  bool isConnected() const;

  // Accepted messages in arrival order. One subscriber at a time: a new call takes over delivery
  // and first receives what waited (at most 32) while nobody listened. The stream itself drops
  // nothing: the intake budget bounds what it holds.
  SignalingMessageStream receiveMessages() override;

  // Signs (when enforced), encodes and sends on the outgoing connection, else the accepted one.
  // With `replyOn`, only on that connection (a reply to a message that arrived there); notConnected
  // when it is gone, so a newcomer never receives another client's reply.
  asio::awaitable<void> send(VersionedSignalingMessage message,
                             std::optional<std::uint64_t> replyOn = std::nullopt);
  asio::awaitable<void> sendSignalingMessage(
      VersionedSignalingMessage message,
      std::optional<std::uint64_t> replyOn = std::nullopt) override {
    return send(std::move(message), replyOn);
  }
  asio::awaitable<void> sendOffer(const SessionOfferMessage& offer, const HostIdentity& to);
  asio::awaitable<void> sendAnswer(const SessionAnswerMessage& answer, const ClientIdentity& to,
                                   std::optional<std::uint64_t> replyOn = std::nullopt) override;
  asio::awaitable<void> sendCandidate(const ICECandidateMessage& candidate);
  asio::awaitable<void> sendHello(const HostIdentity& to);
  asio::awaitable<void> startAdvertising(const HostIdentity&) { co_return; }
  asio::awaitable<void> stopAdvertising() {
    stopListening();
    co_return;
  }

  // Signature check of an incoming message (true when signing is not enforced).
  bool verifySignalingMessage(const VersionedSignalingMessage& message) const;

  // The sender named in messages built here; without one, each message names a fresh id.
  void setLocalPeer(const SignalingPeer& peer) override;
  ConnectionSecurity::ConnectionRateLimiter& rateLimiter() { return rateLimiter_; }

 private:
  BonjourSignalingService(asio::any_io_executor executor, Options options);

  std::uint16_t openListener(std::shared_ptr<asio::ssl::context> tls, bool isTLS,
                             std::uint16_t port);
  // The loops and the connections' handlers hold the service weakly, so releasing it closes its
  // listeners and connections.
  void handleIncomingConnection(asio::ip::tcp::socket socket,
                                std::shared_ptr<asio::ssl::context> tls,
                                const asio::ip::tcp::acceptor* from);
  static asio::awaitable<void> openAccepted(std::weak_ptr<BonjourSignalingService> weakSelf,
                                            std::shared_ptr<SignalingConnection> connection);
  // A connection whose frames come to this service and whose end clears its slot.
  std::shared_ptr<SignalingConnection> makeConnection(SignalingStream stream,
                                                      std::uint64_t connectionID);
  // Marks the accepted connection as having delivered a verified offer from `sender` and makes it
  // the current one when offer_precedence lets it take the current one's place.
  void offerVerified(std::uint64_t connectionID, const SignalingPeer& sender, bool senderTrusted);
  // Remembers that connection `connectionID` has shown a trusted key (it and its address leave
  // the strangers' budget) and gives its connection attempt back to its address.
  void trustedKeyShown(std::uint64_t connectionID);
  // Closes the accepted connection unless its offer has been taken up by now (or it has shown a
  // trusted key).
  void closeIfNotTakenUp(std::uint64_t connectionID);
  // Under the lock: takes out the strangers' connections beyond their bounds; the caller ends
  // them once the lock is released.
  std::vector<std::shared_ptr<SignalingConnection>> trimLocked();
  void endOverBudget(std::vector<std::shared_ptr<SignalingConnection>> connections);
  // A peer's address as the log shows it: "unknown" when the socket could not tell.
  static std::string shownAddress(const std::string& address) {
    return address.empty() ? "unknown" : address;
  }
  // Records what the intake made of a frame of accepted connection `connectionID`; true when the
  // connection is to be closed for it (it had its chance and delivered nothing).
  bool frameProcessed(std::uint64_t connectionID, stranger_budget::FrameVerdict verdict);

  // The intake of one connection's frames (bonjour_signaling_service_intake.cpp).
  struct ConnectionReading;
  void readFrame(ConnectionReading& reading, std::uint64_t connectionID, SignalingFrame frame);
  struct FrameOutcome {
    // False when the body does not decode (an invalid frame); rejections of a decoded message
    // are not.
    bool decoded = true;
    // A message signed with a trusted key passed every check.
    bool trustedKey = false;
    stranger_budget::FrameVerdict verdict = stranger_budget::FrameVerdict::dropped;
  };
  FrameOutcome processFrame(const std::string& body, std::uint64_t connectionID,
                            const std::string& remoteAddress);
  // The message in `body`, or none (logged) when it does not decode.
  std::optional<VersionedSignalingMessage> decodeFrame(const std::string& body,
                                                       const std::string& from);
  // Version and signature checks (logged when failed); normalises the claimed fingerprint.
  bool passesChecks(VersionedSignalingMessage& message, const std::string& from);
  // Takes a checked message into the intake budget and hands it on.
  FrameOutcome admitToIntake(VersionedSignalingMessage message, std::uint64_t connectionID,
                             const std::string& remoteAddress, bool trusted);
  enum class Acceptance { accepted, replayedOrSkewed, keyAtItsAllowance };
  // The allowance of a key the host does not trust, then the replay and clock check.
  Acceptance shouldAcceptMessage(const VersionedSignalingMessage& message, bool senderTrusted);
  bool isTrustedSender(const SignalingPeer& sender) const;
  void deliver(SignalingStreamItem item);
  // Forgets the connection if a slot still holds it (it has ended already).
  void connectionEnded(std::uint64_t connectionID, std::optional<std::string> error);
  // Under the lock: takes accepted connection `connectionID` out of the table; when it was the
  // current one, the newest connection whose verified offer was held back takes its place.
  std::shared_ptr<SignalingConnection> forgetAcceptedLocked(std::uint64_t connectionID);
  std::shared_ptr<SignalingConnection> currentLocked() const;
  // What the current connection is to the host, for offer_precedence.
  offer_precedence::Standing currentStandingLocked() const;
  // Under the lock: makes `connectionID` the current connection; the one it replaces is closed
  // (returned) when `closeReplaced`, else left open beside it.
  std::shared_ptr<SignalingConnection> takePlaceLocked(std::uint64_t connectionID,
                                                       bool closeReplaced);
  void finishStream(std::optional<std::string> error);
  VersionedSignalingMessage signMessageIfNeeded(VersionedSignalingMessage message) const;
  VersionedSignalingMessage build(SignalingEvent event, std::optional<Uuid> sessionID,
                                  QuellbrookRole role) const;
  asio::awaitable<void> sendRaw(Bytes body, std::optional<std::uint64_t> replyOn);
  std::shared_ptr<asio::ssl::context> tlsContextFor(const std::string& pin);
  Date now() const;

  asio::any_io_executor executor_;
  const Options options_;
  Logger logger_{"com.quellbrook.discovery", "Signaling"};
  // Encodes every message sent and decodes every frame received.
  const JSONSignalingMessageCoder coder_;
  ConnectionSecurity::ConnectionRateLimiter rateLimiter_{
      SignalingStrangerBudget::kConnectionsPerAddressPerMinute,
      SignalingStrangerBudget::kConnectionWindowSeconds};
  std::shared_ptr<TimerSource> timers_;
  // Fold what every accepted connection logs alike (its coming and going; what its peer's bytes
  // cause), so that many connections from many addresses cost a few lines per window.
  WindowedLogLines connectionLog_;
  WindowedLogLines peerLog_;

  // One accepted connection while it is open; what the budget knows of it is in budget_.
  struct Accepted {
    std::shared_ptr<SignalingConnection> connection;
    // Where it came from, as the rate limiter keys it.
    std::string address;
    // Its attempt in the rate limiter, until given back.
    std::optional<ConnectionSecurity::ConnectionRateLimiter::TimePoint> attempt;
    // It has delivered a verified offer.
    bool offered = false;
    // The key-derived fingerprint of its latest verified offer, and whether the host trusted that
    // key then.
    std::string offerKey;
    bool keyTrusted = false;
    // Closes it when no offer was taken up in time.
    TimerHandle deadline;
  };

  mutable std::mutex mutex_;
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::shared_ptr<asio::ip::tcp::acceptor> tlsListener_;
  // Every open accepted connection by id; ids grow, so the first is the oldest.
  std::map<std::uint64_t, Accepted> accepted_;
  // The same connections as the strangers' budget sees them.
  stranger_budget::Connections budget_{options_.withinTheirChance, options_.drawConnection};
  // The current accepted connection, the one replies go to: the newest whose verified offer was
  // taken.
  std::optional<std::uint64_t> currentID_;
  // The current connection while its offer waits for the user: only a trusted key's offer
  // replaces it.
  std::optional<std::uint64_t> heldID_;
  std::shared_ptr<SignalingConnection> clientConnection_;
  std::shared_ptr<Broadcaster<SignalingStreamItem>> stream_;
  SignalingIntakeBudget intakeBudget_{SignalingStrangerBudget::kWaitingPerConnection,
                                      SignalingStrangerBudget::kWaitingInTotal};
  std::vector<SignalingStreamItem> pendingMessages_;
  SignalingReplayGuard replayGuard_;
  SignalingSenderAllowance senderAllowance_;
  std::optional<SignalingPeer> localPeer_;
  bool isListening_ = false;
  bool isConnected_ = false;
  std::uint64_t nextConnectionID_ = 1;
};

}  // namespace norvane
