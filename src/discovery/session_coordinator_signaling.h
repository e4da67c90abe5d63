#pragma once

#include <cstdint>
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
};
using SignalingMessageStream = Broadcaster<SignalingStreamItem>::Subscription;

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
  // While a connection's offer waits for the user it keeps its place: a newer connection's
  // verified offer is still delivered (for its busy reply) but displaces nothing. False, holding
  // nothing, when `connectionID` is no longer open (or was replaced). Released by
  // releaseConnection() or by the connection's end.
  virtual bool holdConnection(std::uint64_t connectionID) = 0;
  virtual void releaseConnection(std::uint64_t connectionID) = 0;
  // Signs and sends; with `replyOn` only on that connection.
  virtual asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message,
                                                     std::optional<std::uint64_t> replyOn) = 0;
  virtual asio::awaitable<void> sendAnswer(const SessionAnswerMessage& answer,
                                           const ClientIdentity& to,
                                           std::optional<std::uint64_t> replyOn) = 0;
};

}  // namespace norvane
