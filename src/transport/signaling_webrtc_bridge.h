#pragma once

// Joins a signaling carrier to a peer session manager, for either end of a session: as host it
// answers offers, as client it sends offers and applies answers; in both roles it passes remote
// ICE candidates to the manager and sends the manager's local ones. Each step is reported on
// event streams. The records pass through unchanged: turning them into session descriptions is
// the manager's work, and signing, replay and version checks are the carrier's.
//
// A client-side piece: the host's session coordinator drives signaling itself. The bridge never
// prepares or closes the manager's session; its owner does.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "async/broadcaster.h"
#include "logging/logger.h"
#include "shared_protocol/signaling/signaling_message.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// The messages a carrier accepted from the peer, one consumer at a time.
class IncomingSignalingMessages {
 public:
  virtual ~IncomingSignalingMessages() = default;
  // The next message, or none once the stream ended. Throws when the stream failed (what() says
  // why), and std::system_error (operation_aborted) when the awaiting coroutine is cancelled.
  virtual asio::awaitable<std::optional<VersionedSignalingMessage>> next() = 0;
};

// What carries signaling messages to and from the peer (the LAN signaling service).
class WebRTCSignalingTransport {
 public:
  virtual ~WebRTCSignalingTransport() = default;
  // Signs when the carrier signs, and sends; throws when it cannot.
  virtual asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message) = 0;
  virtual std::unique_ptr<IncomingSignalingMessages> incomingSignalingMessages() = 0;
};

struct SignalingBridgeEvent {
  // An offer reached a bridge in role host, before it is applied.
  struct OfferReceived {
    SessionOfferMessage offer;
    bool operator==(const OfferReceived&) const = default;
  };
  // The answer to that offer has been sent.
  struct AnswerSent {
    SessionAnswerMessage answer;
    bool operator==(const AnswerSent&) const = default;
  };
  // sendOffer() has sent its offer.
  struct OfferSent {
    SessionOfferMessage offer;
    bool operator==(const OfferSent&) const = default;
  };
  // An answer has been applied by a bridge in role client.
  struct AnswerReceived {
    SessionAnswerMessage answer;
    bool operator==(const AnswerReceived&) const = default;
  };
  // A session-ready event arrived, in either role.
  struct SessionReady {
    SessionReadyMessage message;
    bool operator==(const SessionReady&) const = default;
  };
  // A step failed; the failure's description.
  struct Error {
    std::string description;
    bool operator==(const Error&) const = default;
  };
  // A remote ICE candidate has been added.
  struct ICECandidateExchanged {
    bool operator==(const ICECandidateExchanged&) const = default;
  };

  std::variant<OfferReceived, AnswerSent, OfferSent, AnswerReceived, SessionReady, Error,
               ICECandidateExchanged>
      value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const SignalingBridgeEvent&) const = default;
};

class SignalingWebRTCBridge : public std::enable_shared_from_this<SignalingWebRTCBridge> {
 public:
  // Per subscriber. The events follow the peer's messages, so a subscriber that stops reading
  // loses the oldest rather than letting the peer grow the queue.
  static constexpr std::size_t kEventStreamCapacity = 256;

  // The loops run on a strand of `executor`. Nothing runs until start().
  static std::shared_ptr<SignalingWebRTCBridge> create(
      std::shared_ptr<WebRTCSessionManaging> sessionManager,
      std::shared_ptr<WebRTCSignalingTransport> signalingTransport, asio::any_io_executor executor);
  ~SignalingWebRTCBridge();
  SignalingWebRTCBridge(const SignalingWebRTCBridge&) = delete;
  SignalingWebRTCBridge& operator=(const SignalingWebRTCBridge&) = delete;

  // Returns at once with two loops running: the peer's messages, and the manager's local
  // candidates. Without a remote peer the sender of the first incoming message becomes it. A
  // second start without stop() replaces the session, role and peers and adds two more loops.
  // While a loop runs it keeps the bridge alive.
  void start(Uuid sessionID, WebRTCSessionRole role, SignalingPeer localPeer,
             std::optional<SignalingPeer> remotePeer);
  // Cancels the loops and ends every event stream handed out so far; later events() calls see
  // the events of a later start.
  void stop();
  // A new stream of events from now on; events while nobody subscribes are lost.
  Broadcaster<SignalingBridgeEvent>::Subscription events();
  // Asks the manager for an offer and sends it; a failure of either is the caller's, neither
  // logged nor reported as an event. Works before start(), with no session and an anonymous
  // sender.
  asio::awaitable<void> sendOffer(Uuid sessionID, StreamQualityPreset qualityPreset,
                                  std::optional<std::string> displayID);

 private:
  struct Task;

  SignalingWebRTCBridge(std::shared_ptr<WebRTCSessionManaging> sessionManager,
                        std::shared_ptr<WebRTCSignalingTransport> signalingTransport,
                        asio::any_io_executor executor);
  static asio::awaitable<void> incomingLoop(std::weak_ptr<SignalingWebRTCBridge> weak,
                                            std::shared_ptr<Task> task);
  static asio::awaitable<void> localCandidateLoop(std::weak_ptr<SignalingWebRTCBridge> weak,
                                                  std::shared_ptr<Task> task);
  asio::awaitable<void> handleRemoteOffer(SessionOfferMessage offer);
  asio::awaitable<void> handleRemoteAnswer(SessionAnswerMessage answer);
  asio::awaitable<void> handleRemoteCandidate(ICECandidateMessage candidate);
  std::optional<WebRTCSessionRole> role() const;
  VersionedSignalingMessage makeEnvelope(SignalingEvent event) const;
  void emitEvent(SignalingBridgeEvent event);
  // Takes every task and stream, then cancels and finishes them outside the lock.
  void stopAll();
  void launch(std::shared_ptr<Task> task,
              asio::awaitable<void> (*loop)(std::weak_ptr<SignalingWebRTCBridge>,
                                            std::shared_ptr<Task>));

  const std::shared_ptr<WebRTCSessionManaging> sessionManager_;
  const std::shared_ptr<WebRTCSignalingTransport> signalingTransport_;
  const asio::strand<asio::any_io_executor> strand_;
  const Logger logger_{"com.quellbrook.transport", "SignalingBridge"};

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Task>> activeTasks_;
  std::optional<Uuid> sessionID_;
  std::optional<WebRTCSessionRole> role_;
  std::optional<SignalingPeer> localPeer_;
  std::optional<SignalingPeer> remotePeer_;
  // Replaced on stop(), so that streams taken afterwards serve a later start.
  std::shared_ptr<Broadcaster<SignalingBridgeEvent>> events_;
};

}  // namespace norvane
