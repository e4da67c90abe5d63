/*
 * Relays session setup between a signaling carrier and a session manager. start() launches two
 * coroutines on one strand: one reads the carrier and picks a handler by event type, the other
 * forwards the manager's candidates. Handlers call the manager, wrap replies with makeEnvelope()
 * and publish outcomes through emitEvent(). Session, role, peers, task list and broadcaster are
 * shared under one mutex, which is never held across an await or while an event is sent. stopAll()
 * flags the tasks as cancelled, then interrupts them on the strand.
 */
#include "transport/signaling_webrtc_bridge.h"

#include <atomic>
#include <exception>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

// One running loop. `cancelled` is set at once by stop(); the signal is emitted on the strand,
// where the loop's own operations run, and interrupts whatever the loop awaits.
struct SignalingWebRTCBridge::Task {
  asio::cancellation_signal signal;
  std::atomic<bool> cancelled{false};
};

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
// because launch() relies on weak_from_this().
std::shared_ptr<SignalingWebRTCBridge> SignalingWebRTCBridge::create(
    std::shared_ptr<WebRTCSessionManaging> sessionManager,
    std::shared_ptr<WebRTCSignalingTransport> signalingTransport, asio::any_io_executor executor) {
  return std::shared_ptr<SignalingWebRTCBridge>(new SignalingWebRTCBridge(
      std::move(sessionManager), std::move(signalingTransport), std::move(executor)));
}

SignalingWebRTCBridge::SignalingWebRTCBridge(
    std::shared_ptr<WebRTCSessionManaging> sessionManager,
    std::shared_ptr<WebRTCSignalingTransport> signalingTransport, asio::any_io_executor executor)
    : sessionManager_(std::move(sessionManager)),
      signalingTransport_(std::move(signalingTransport)),
      strand_(asio::make_strand(std::move(executor))),
      events_(std::make_shared<Broadcaster<SignalingBridgeEvent>>(kEventStreamCapacity)) {}

// A running loop holds a strong reference, so this is reached only when no loop body is active.
// Stopping still matters here: it ends the streams of remaining subscribers.
SignalingWebRTCBridge::~SignalingWebRTCBridge() {
  stopAll();
}

void SignalingWebRTCBridge::start(Uuid sessionID, WebRTCSessionRole role, SignalingPeer localPeer,
                                  std::optional<SignalingPeer> remotePeer) {
  {
    std::lock_guard lock(mutex_);
    sessionID_ = sessionID;
    role_ = role;
    localPeer_ = std::move(localPeer);
    remotePeer_ = std::move(remotePeer);
  }
  // The session fields are set before the loops launch, because a loop may run on another thread
  // at once and read them. The lock is released first since launch() takes the same non-recursive
  // mutex.
  launch(std::make_shared<Task>(), &SignalingWebRTCBridge::incomingLoop);
  launch(std::make_shared<Task>(), &SignalingWebRTCBridge::localCandidateLoop);
  logger_.info("Signaling bridge started for session %s, role: %s", sessionID.toString().c_str(),
               std::string(rawValue(role)).c_str());
}

void SignalingWebRTCBridge::launch(
    std::shared_ptr<Task> task,
    asio::awaitable<void> (*loop)(std::weak_ptr<SignalingWebRTCBridge>, std::shared_ptr<Task>)) {
  // The coroutine starts with a weak reference, so a loop that has not begun does not keep the
  // bridge alive. Its task parameter keeps the cancellation signal alive for as long as the
  // coroutine exists. `detached` discards any exception that escapes, so the loops have to report
  // their own failures.
  asio::co_spawn(strand_, loop(weak_from_this(), task),
                 asio::bind_cancellation_slot(task->signal.slot(), asio::detached));
  std::lock_guard lock(mutex_);
  activeTasks_.push_back(std::move(task));
}

void SignalingWebRTCBridge::stop() {
  stopAll();
  logger_.info("Signaling bridge stopped");
}

void SignalingWebRTCBridge::stopAll() {
  std::vector<std::shared_ptr<Task>> tasks;
  std::shared_ptr<Broadcaster<SignalingBridgeEvent>> events;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list under the lock, so a repeated stop finds no tasks and cancels
    // nothing twice.
    tasks.swap(activeTasks_);
    events = std::exchange(
        events_, std::make_shared<Broadcaster<SignalingBridgeEvent>>(kEventStreamCapacity));
  }
  events->finish();
  for (auto& task : tasks) {
    // The flag goes up before the signal is emitted, so a loop woken by the abort already sees it
    // and does not report the stop as an error. The posted handler captures the task and not the
    // bridge, so it stays valid when posted from the destructor.
    task->cancelled = true;
    asio::post(strand_, [task] { task->signal.emit(asio::cancellation_type::terminal); });
  }
}

Broadcaster<SignalingBridgeEvent>::Subscription SignalingWebRTCBridge::events() {
  std::lock_guard lock(mutex_);
  // Subscribing under the lock means the broadcaster cannot be swapped out in between: the
  // subscription lands either on the old one before stopAll() finishes it, or on its replacement.
  return events_->subscribe(kEventStreamCapacity);
}

void SignalingWebRTCBridge::emitEvent(SignalingBridgeEvent event) {
  std::shared_ptr<Broadcaster<SignalingBridgeEvent>> events;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps this broadcaster alive if stopAll() replaces it before the send
    // below.
    events = events_;
  }
  events->send(event);
}

std::optional<WebRTCSessionRole> SignalingWebRTCBridge::role() const {
  std::lock_guard lock(mutex_);
  return role_;
}

VersionedSignalingMessage SignalingWebRTCBridge::makeEnvelope(SignalingEvent event) const {
  std::optional<Uuid> sessionID;
  std::optional<SignalingPeer> localPeer, remotePeer;
  {
    // One lock covers all three reads, so session and peers come from the same start() and not
    // from a mix of two.
    std::lock_guard lock(mutex_);
    sessionID = sessionID_;
    localPeer = localPeer_;
    remotePeer = remotePeer_;
  }
  SignalingEnvelope envelope;
  envelope.id = Uuid::random();
  envelope.protocolVersion = QuellbrookConstants::protocolVersion;
  envelope.sentAt = Date::now();
  envelope.sessionID = sessionID;
  // Before start() there is no local peer, so each envelope gets a host-role sender with a fresh
  // random id; two such envelopes do not share a sender id.
  envelope.sender = localPeer.value_or(
      SignalingPeer{Uuid::random(), QuellbrookRole::host, std::nullopt, std::nullopt});
  envelope.recipient = std::move(remotePeer);
  envelope.event = std::move(event);
  // Key and signature are the carrier's to add.
  return VersionedSignalingMessage{QuellbrookConstants::protocolVersion, std::move(envelope),
                                   std::nullopt, std::nullopt};
}

asio::awaitable<void> SignalingWebRTCBridge::incomingLoop(std::weak_ptr<SignalingWebRTCBridge> weak,
                                                          std::shared_ptr<Task> task) {
  // This strong reference lasts until the coroutine returns, which also keeps the bridge valid for
  // the member coroutines awaited below.
  auto self = weak.lock();
  if (!self || task->cancelled) co_return;
  auto incoming = self->signalingTransport_->incomingSignalingMessages();
  for (;;) {
    std::optional<VersionedSignalingMessage> message;
    try {
      message = co_await incoming->next();
    } catch (const std::exception& e) {
      // An exception after stop() is the expected abort and ends the loop quietly. Otherwise the
      // stream itself failed, so the error is published and reading ends for good.
      if (task->cancelled) co_return;
      self->logger_.error("Signaling receive error: %s", e.what());
      self->emitEvent({SignalingBridgeEvent::Error{e.what()}});
      co_return;
    }
    // The flag is checked again because stop() may be called after a message arrived but before
    // this coroutine resumed; such a message is dropped.
    if (!message || task->cancelled) co_return;
    const SignalingEnvelope& envelope = message->envelope;
    {
      std::lock_guard lock(self->mutex_);
      // Only an unset peer is filled in. Later messages from another sender do not change the
      // recipient of outgoing envelopes.
      if (!self->remotePeer_) self->remotePeer_ = envelope.sender;
    }
    // Each message is handled to its end before the next is read, so an offer is answered
    // before the candidates that follow it are added.
    if (const auto* offer = envelope.event.get<SessionOfferMessage>()) {
      co_await self->handleRemoteOffer(*offer);
    } else if (const auto* answer = envelope.event.get<SessionAnswerMessage>()) {
      co_await self->handleRemoteAnswer(*answer);
    } else if (const auto* candidate = envelope.event.get<ICECandidateMessage>()) {
      co_await self->handleRemoteCandidate(*candidate);
    } else if (const auto* ready = envelope.event.get<SessionReadyMessage>()) {
      self->emitEvent({SignalingBridgeEvent::SessionReady{*ready}});
    }
    // The other events are the owner's business; the bridge has nothing to pass on.
  }
}

asio::awaitable<void> SignalingWebRTCBridge::handleRemoteOffer(SessionOfferMessage offer) {
  // The role is read anew for each message, so a second start() also changes what loops already
  // running accept.
  if (role() != WebRTCSessionRole::host) {
    logger_.error("Client received an offer — ignoring");
    co_return;
  }
  emitEvent({SignalingBridgeEvent::OfferReceived{offer}});
  try {
    // The event above took a copy, so the offer can be moved here. If sending the answer throws,
    // the manager has already applied the offer, yet subscribers get Error and no AnswerSent.
    SessionAnswerMessage answer = co_await sessionManager_->applyRemoteOffer(std::move(offer));
    co_await signalingTransport_->sendSignalingMessage(
        makeEnvelope(SignalingEvent::answer(answer)));
    emitEvent({SignalingBridgeEvent::AnswerSent{std::move(answer)}});
  } catch (const std::exception& e) {
    logger_.error("Failed to handle remote offer: %s", e.what());
    emitEvent({SignalingBridgeEvent::Error{e.what()}});
  }
}

asio::awaitable<void> SignalingWebRTCBridge::handleRemoteAnswer(SessionAnswerMessage answer) {
  if (role() != WebRTCSessionRole::client) {
    logger_.error("Host received an answer — ignoring");
    co_return;
  }
  try {
    co_await sessionManager_->applyRemoteAnswer(answer);
    emitEvent({SignalingBridgeEvent::AnswerReceived{std::move(answer)}});
  } catch (const std::exception& e) {
    logger_.error("Failed to apply remote answer: %s", e.what());
    emitEvent({SignalingBridgeEvent::Error{e.what()}});
  }
}

// Accepted in either role. A failure is only logged, with no Error event, and the incoming loop
// goes on to the next message.
asio::awaitable<void> SignalingWebRTCBridge::handleRemoteCandidate(ICECandidateMessage candidate) {
  try {
    co_await sessionManager_->addRemoteCandidate(std::move(candidate));
    emitEvent({SignalingBridgeEvent::ICECandidateExchanged{}});
  } catch (const std::exception& e) {
    logger_.error("Failed to add remote ICE candidate: %s", e.what());
  }
}

asio::awaitable<void> SignalingWebRTCBridge::localCandidateLoop(
    std::weak_ptr<SignalingWebRTCBridge> weak, std::shared_ptr<Task> task) {
  auto self = weak.lock();
  if (!self || task->cancelled) co_return;
  auto candidates = self->sessionManager_->localICECandidates();
  for (;;) {
    std::optional<ICECandidateMessage> candidate;
    try {
      candidate = co_await candidates.next();
    } catch (const std::exception&) {
      co_return;  // cancelled by stop()
    }
    if (!candidate) co_return;
    // This inner try covers a single send: a failed candidate is logged and not retried, and the
    // loop moves on to the next one. A failure after stop() is not logged.
    try {
      co_await self->signalingTransport_->sendSignalingMessage(
          self->makeEnvelope(SignalingEvent::iceCandidate(std::move(*candidate))));
    } catch (const std::exception& e) {
      if (!task->cancelled) self->logger_.error("Failed to send ICE candidate: %s", e.what());
    }
  }
}

// This coroutine holds no reference of its own, so the caller must keep the bridge alive until it
// completes. It is not tied to a task, so stop() does not cancel it. The envelope takes its
// session from start(), while the sessionID argument goes only to the manager.
asio::awaitable<void> SignalingWebRTCBridge::sendOffer(Uuid sessionID,
                                                       StreamQualityPreset qualityPreset,
                                                       std::optional<std::string> displayID) {
  SessionOfferMessage offer =
      co_await sessionManager_->createOffer(sessionID, qualityPreset, std::move(displayID));
  co_await signalingTransport_->sendSignalingMessage(makeEnvelope(SignalingEvent::offer(offer)));
  emitEvent({SignalingBridgeEvent::OfferSent{std::move(offer)}});
}

}  // namespace norvane
