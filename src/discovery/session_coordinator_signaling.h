#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <asio/awaitable.hpp>

#include "async/broadcaster.h"
#include "shared_models/identity_models.h"
#include "shared_protocol/signaling/session_offer_messages.h"
#include "shared_protocol/signaling/signaling_message.h"

namespace norvane {

// One item of the accepted-message stream: a message, or the error that ended the stream.
struct SignalingStreamItem {
  std::optional<VersionedSignalingMessage> message;
  std::optional<std::string> error;
  // The connection the message arrived on, so a reply can go back on exactly that connection.
  std::uint64_t connectionID = 0;
  // The address that connection came from (no port); empty when unknown.
  std::string remoteAddress;
  // The message's place in its connection's share of the intake: it is given back when the last
  // copy of the item goes, so a consumer that keeps items (a queue for later handling) keeps
  // their connection's share taken, and a connection that sends faster than it is served loses
  // its own messages, never another's.
  std::shared_ptr<const void> intakeTicket;
};
using SignalingMessageStream = Broadcaster<SignalingStreamItem>::Subscription;

// What holding a connection for its offer's trust check came to.
enum class ConnectionHold {
  held,
  // The connection is no longer open (or has not delivered a verified offer).
  closed,
  // Another client's connection keeps the place (a trusted client's, or a waiting prompt's):
  // this offer gets the busy answer on its own connection.
  placeTaken,
};

// The signaling endpoint as the session coordinator drives it. Replies name the connection the
// message came in on (`replyOn`), so an answer never reaches a client that connected in the
// meantime.
class SessionCoordinatorSignaling {
 public:
  virtual ~SessionCoordinatorSignaling() = default;

  // The host's own peer, written into the service before listening.
  virtual void setLocalPeer(const SignalingPeer& peer) = 0;
  // Blocks until the listener is ready or has failed; returns the bound port or throws.
  virtual std::uint16_t startListening(std::uint16_t port) = 0;
  // Whether a TLS listener keyed by a PIN can be opened at all.
  virtual bool supportsTLSListening() const { return false; }
  virtual std::uint16_t startTLSListening(const std::string& /*pin*/, std::uint16_t /*port*/) {
    throw std::logic_error("TLS signaling is not available");
  }
  // Verified messages in arrival order; the stream ends when the listeners stop.
  virtual SignalingMessageStream receiveMessages() = 0;
  virtual void stopListening() = 0;
  virtual void disconnect() = 0;
  // Closes the current client connection; the listeners stay open and the stream goes on.
  virtual void dropCurrentConnection() = 0;
  // Closes connection `connectionID` if it is still open; a connection that replaced it stays.
  virtual void dropConnection(std::uint64_t connectionID) = 0;
  // Whether connection `connectionID` is still open (not closed, ended or replaced).
  virtual bool isConnectionOpen(std::uint64_t connectionID) const = 0;
  // Takes up connection `connectionID`'s offer: while it is held (its offer before the trust gate
  // and the user) it is the current connection, and only a trusted key's offer replaces it; a
  // stranger's is still delivered, for its busy answer. Whether the connection may take the
  // place is the service's one precedence rule. Released by releaseConnection() or by the
  // connection's end.
  virtual ConnectionHold holdConnection(std::uint64_t connectionID) = 0;
  virtual void releaseConnection(std::uint64_t connectionID) = 0;
  // Signs and sends; with `replyOn` only on that connection.
  virtual asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message,
                                                     std::optional<std::uint64_t> replyOn) = 0;
  virtual asio::awaitable<void> sendAnswer(const SessionAnswerMessage& answer,
                                           const ClientIdentity& to,
                                           std::optional<std::uint64_t> replyOn) = 0;
};

}  // namespace norvane
