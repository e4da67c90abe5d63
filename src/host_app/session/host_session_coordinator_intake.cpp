// The signaling intake: what arrives is triaged at once, and what can be used waits for the
// handling loop, which takes offers and candidates in order.

#include <limits>
#include <string>
#include <utility>

#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/signaling_intake_triage.h"
#include "shared_protocol/quoted_display_name.h"

namespace norvane {

void HostSessionCoordinator::listenForSignalingMessages() {
  auto stream = services_.signalingService->receiveMessages();
  // Unbounded as a queue: what waits in it is bounded by the intake budget its items hold, and a
  // full queue would drop another connection's message to make room.
  auto queue =
      std::make_shared<Broadcaster<SignalingStreamItem>>(std::numeric_limits<std::size_t>::max());
  signalingHandlerTask_ =
      startTask(handleLoop(weak_from_this(), queue->subscribe()), "signaling handling loop");
  bridgeEventTask_ = startTask(receiveLoop(weak_from_this(), std::move(stream), std::move(queue)),
                               "signaling receive loop");
}

asio::awaitable<void> HostSessionCoordinator::receiveLoop(
    std::weak_ptr<HostSessionCoordinator> weak, SignalingMessageStream stream,
    std::shared_ptr<Broadcaster<SignalingStreamItem>> queue) {
  // The handling loop ends once it has taken what was queued.
  struct Finish {
    Broadcaster<SignalingStreamItem>& queue;
    ~Finish() { queue.finish(); }
  } finish{*queue};
  for (;;) {
    auto item = co_await stream.next();
    if (!item) co_return;
    if (co_await isTaskCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    if (item->error) {
      self->logger_.error("Signaling receive ended: %s", item->error->c_str());
      co_return;
    }
    if (!item->message) continue;
    if (co_await self->takeIn(*item)) queue->send(std::move(*item));
  }
}

asio::awaitable<void> HostSessionCoordinator::handleLoop(std::weak_ptr<HostSessionCoordinator> weak,
                                                         SignalingMessageStream queued) {
  for (;;) {
    auto item = co_await queued.next();
    if (!item) co_return;
    if (co_await isTaskCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->handleSignalingMessage(*item);
  }
}

bool HostSessionCoordinator::isPairingPending() const {
  return pairingConnectionID_ &&
         services_.signalingService->isConnectionOpen(*pairingConnectionID_);
}

asio::awaitable<bool> HostSessionCoordinator::takeIn(const SignalingStreamItem& item) {
  const VersionedSignalingMessage& message = *item.message;
  const SignalingEnvelope& envelope = message.envelope;
  const SignalingPeer& sender = envelope.sender;
  const auto activeSession = activeSessionID_.get();
  const auto* offer = envelope.event.get<SessionOfferMessage>();
  const auto* candidate = envelope.event.get<ICECandidateMessage>();
  const std::string fingerprint = sender.publicKeyFingerprint.value_or("");
  // An offer whose connection has gone, or was turned away with an earlier one, has nobody to
  // answer: it is discarded unread.
  if (offer && !services_.signalingService->isConnectionOpen(item.connectionID)) {
    logger_.debug("Discarded an offer whose signaling connection has closed");
    co_return false;
  }

  using signaling_intake::Action;
  using Kind = signaling_intake::Facts::Kind;
  signaling_intake::Facts facts;
  facts.sessionActive = activeSession.has_value();
  if (offer) {
    facts.kind = sender.role == QuellbrookRole::client ? Kind::clientOffer : Kind::otherOffer;
    facts.senderTrusted = isKnownClient(sender);
    facts.pairingPending = isPairingPending();
    facts.coolingDown = pairingCooldown_.isCoolingDown(fingerprint, item.remoteAddress);
    if (facts.kind == Kind::clientOffer && facts.senderTrusted) {
      // A device approved meanwhile waits no longer.
      waitingList_.leave(fingerprint);
    } else if (facts.kind == Kind::clientOffer) {
      waitingList_.asked(fingerprint, item.remoteAddress);
      facts.othersWaitAhead = waitingList_.isAnyoneAhead(
          fingerprint, [this](const std::string& waiting, const std::string& address) {
            return !pairingCooldown_.isCoolingDown(waiting, address);
          });
    }
  } else if (candidate) {
    facts.kind = Kind::candidate;
    facts.forActiveSession = activeSession && *activeSession == candidate->sessionID;
  }

  switch (signaling_intake::triage(facts)) {
    case Action::queue:
      if (facts.kind != Kind::clientOffer) co_return true;
      if (!facts.senderTrusted) {
        waitingList_.hasThePrompt(fingerprint);
        pairingConnectionID_ = item.connectionID;
      } else if (pairingConnectionID_) {
        // Its offer has replaced the stranger's connection already (or keeps the stranger's from
        // taking the place), which ends the request.
        logger_.info("Trusted client %s connected while a pairing request waits; the request ends",
                     escapedNameForLog(clientName(sender)).c_str());
      }
      co_return true;
    case Action::dropNow:
      dropAtIntake(item);
      co_return false;
    case Action::busyAnotherSession:
      co_await rejectAdditionalClient(offer->sessionID, *activeSession, sender, item.connectionID);
      co_return false;
    case Action::busyPairingPending:
      // Asking while declined earns no place.
      if (!facts.coolingDown) waitingList_.join(fingerprint, item.remoteAddress);
      co_await turnAwayStranger(*offer, sender, item.connectionID,
                                "another pairing request waits for the user",
                                "another pairing request is waiting");
      co_return false;
    case Action::busyOthersWaitAhead:
      waitingList_.join(fingerprint, item.remoteAddress);
      co_await turnAwayStranger(*offer, sender, item.connectionID,
                                "pairing requests made before it wait for their turns",
                                "another pairing request is waiting");
      co_return false;
    case Action::busyCoolingDown:
      co_await turnAwayCoolingDown(*offer, sender, item.connectionID);
      co_return false;
  }
  co_return false;
}

void HostSessionCoordinator::dropAtIntake(const SignalingStreamItem& item) {
  const SignalingEnvelope& envelope = item.message->envelope;
  if (envelope.event.get<SessionOfferMessage>()) {
    intakeLog_.error("Rejected offer from non-client signaling role");
    // A refused offer's connection is closed, as after a busy answer: it must not stay open
    // for nothing.
    services_.signalingService->dropConnection(item.connectionID);
  } else if (const auto* candidate = envelope.event.get<ICECandidateMessage>()) {
    logger_.debug("Ignoring ICE candidate for inactive session %s",
                  candidate->sessionID.toString().c_str());
  } else {
    intakeLog_.info("Ignoring signaling event: %s", std::string(rawValue(envelope.kind())).c_str());
  }
}

asio::awaitable<void> HostSessionCoordinator::handleSignalingMessage(
    const SignalingStreamItem& item) {
  const SignalingEnvelope& envelope = item.message->envelope;
  if (const auto* offer = envelope.event.get<SessionOfferMessage>();
      offer && envelope.sender.role == QuellbrookRole::client) {
    const auto activeSession = activeSessionID_.get();
    if (!activeSession) {
      setPhase(SessionPhase::signalingConnected);
      co_await handleClientOffer(*offer, envelope.sender, item.connectionID, item.remoteAddress);
    } else if (isActiveClient(envelope.sender)) {
      co_await handleClientOffer(*offer, envelope.sender, item.connectionID, item.remoteAddress);
    } else {
      co_await rejectAdditionalClient(offer->sessionID, *activeSession, envelope.sender,
                                      item.connectionID);
    }
    // Its handling is over: the next stranger's offer may have the prompt.
    if (pairingConnectionID_ == item.connectionID) pairingConnectionID_.reset();
    co_return;
  }
  const auto* candidate = envelope.event.get<ICECandidateMessage>();
  const auto activeSession = activeSessionID_.get();
  if (!candidate || !activeSession || *activeSession != candidate->sessionID) {
    dropAtIntake(item);
    co_return;
  }
  std::string failure;
  try {
    co_await services_.webRTCSessionManager->addRemoteCandidate(*candidate);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) logger_.error("Failed to add ICE candidate: %s", failure.c_str());
}

}  // namespace norvane
