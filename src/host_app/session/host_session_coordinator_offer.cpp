// Vetting and answering a client's offer, the busy reply, and the coordinator's own signaling
// events.

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "crypto/crypto.h"
#include "discovery/connection_security.h"
#include "host_app/session/host_session_coordinator.h"
#include "shared_protocol/quoted_display_name.h"
#include "shared_utilities/with_timeout.h"

namespace norvane {

namespace {

// The offer's connection closed while its trust prompt was open.
struct PromptConnectionClosed : std::runtime_error {
  PromptConnectionClosed() : std::runtime_error("The client's signaling connection closed") {}
};

// Ends once the connection is no longer open.
asio::awaitable<void> untilConnectionCloses(std::shared_ptr<SessionCoordinatorSignaling> signaling,
                                            std::shared_ptr<TimerSource> timers,
                                            std::uint64_t connectionID,
                                            SteadyDuration checkInterval) {
  while (signaling->isConnectionOpen(connectionID)) co_await timers->sleep(checkInterval);
}

// The gate's answer, or PromptConnectionClosed once the offer's connection has gone: a prompt
// for a client that left must not hold up the offers queued behind it. `answerWithin` is the
// caller's time-out, which the prompt shows as its end.
asio::awaitable<TrustAnswer> evaluateWhileConnected(
    std::shared_ptr<PeerTrustGate> gate, Uuid peerID, std::string name, std::string fingerprint,
    SteadyDuration answerWithin, std::shared_ptr<SessionCoordinatorSignaling> signaling,
    std::shared_ptr<TimerSource> timers, std::uint64_t connectionID, SteadyDuration checkInterval) {
  if (!signaling->isConnectionOpen(connectionID)) throw PromptConnectionClosed();
  auto executor = co_await asio::this_coro::executor;
  auto [order, promptError, answer, watchError] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, gate->evaluateAndAsk(peerID, name, fingerprint, answerWithin),
                         asio::experimental::deferred),
          asio::co_spawn(executor,
                         untilConnectionCloses(signaling, timers, connectionID, checkInterval),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1 && !watchError) throw PromptConnectionClosed();
  if (promptError) std::rethrow_exception(promptError);
  co_return answer;
}

// A fingerprint is a hex digest: the case of its digits carries no meaning.
std::string normalizedFingerprint(std::string_view fingerprint) {
  std::string out(fingerprint);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string HostSessionCoordinator::clientName(const SignalingPeer& sender) {
  return sender.displayName.value_or("Unknown Client");
}

bool HostSessionCoordinator::isActiveClient(const SignalingPeer& sender) const {
  if (!activeClientID_ || *activeClientID_ != sender.id || activeClientFingerprint_.empty())
    return false;
  return normalizedFingerprint(sender.publicKeyFingerprint.value_or("")) ==
         activeClientFingerprint_;
}

asio::awaitable<void> HostSessionCoordinator::sendSignalingEvent(
    SignalingEvent event, Uuid sessionID, std::optional<SignalingPeer> recipient) {
  VersionedSignalingMessage message =
      makeSignalingMessage(std::move(event), sessionID, std::move(recipient));
  co_await services_.signalingService->sendSignalingMessage(std::move(message),
                                                            activeSignalingConnectionID_);
}

asio::awaitable<void> HostSessionCoordinator::sendBusy(Uuid offerSessionID,
                                                       const SignalingPeer& sender,
                                                       std::uint64_t connectionID) {
  HostBusyMessage busy{services_.hostIdentity.id, std::nullopt,
                       std::chrono::duration<double>(hostBusyRetryAfter).count()};
  VersionedSignalingMessage message =
      makeSignalingMessage(SignalingEvent::hostBusy(busy), offerSessionID, sender);
  std::string failure;
  try {
    // The busy reply goes back on the connection the refused offer came in on.
    co_await services_.signalingService->sendSignalingMessage(std::move(message), connectionID);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    intakeLog_.error("Could not send host-busy response to %s: %s",
                     escapedNameForLog(clientName(sender)).c_str(), failure.c_str());
  services_.signalingService->dropConnection(connectionID);
}

asio::awaitable<void> HostSessionCoordinator::rejectAdditionalClient(Uuid offerSessionID,
                                                                     Uuid activeSessionID,
                                                                     SignalingPeer sender,
                                                                     std::uint64_t connectionID) {
  const std::string name = clientName(sender);
  co_await sendBusy(offerSessionID, sender, connectionID);
  intakeLog_.info("Rejected additional client %s; session %s remains active",
                  escapedNameForLog(name).c_str(), activeSessionID.toString().c_str());
  appendEvent(EventSeverity::info, "Session",
              "Rejected additional client " + plainQuotedDisplayName(name) +
                  " because another device is connected");
}

asio::awaitable<void> HostSessionCoordinator::turnAwayStranger(const SessionOfferMessage& offer,
                                                               const SignalingPeer& sender,
                                                               std::uint64_t connectionID,
                                                               const char* logReason,
                                                               const std::string& eventReason) {
  const std::string name = clientName(sender);
  co_await sendBusy(offer.sessionID, sender, connectionID);
  intakeLog_.info("Rejected client %s: %s", escapedNameForLog(name).c_str(), logReason);
  appendEvent(
      EventSeverity::info, "Trust",
      "Rejected connection from " + plainQuotedDisplayName(name) + " because " + eventReason);
}

asio::awaitable<void> HostSessionCoordinator::turnAwayCoolingDown(const SessionOfferMessage& offer,
                                                                  const SignalingPeer& sender,
                                                                  std::uint64_t connectionID) {
  static const std::string logReason =
      "a pairing request with its key or from its address was declined within the last " +
      std::to_string(PairingCooldown::kDuration.count()) + " s";
  co_await turnAwayStranger(
      offer, sender, connectionID, logReason.c_str(),
      "a pairing request with its key or from its address was declined within the last minute");
}

asio::awaitable<std::vector<PermissionState>> HostSessionCoordinator::blockedRequiredPermissions() {
  const auto states = co_await services_.permissionService->currentStates();
  std::vector<PermissionState> denied;
  for (const auto& state : states) {
    if (state.authorizationState == PermissionAuthorizationState::denied) denied.push_back(state);
  }
  co_return denied;
}

asio::awaitable<void> HostSessionCoordinator::turnAwayForTakenPlace(
    const SessionOfferMessage& offer, const SignalingPeer& sender, std::uint64_t connectionID,
    bool reOffer) {
  const std::string name = clientName(sender);
  co_await sendBusy(offer.sessionID, sender, connectionID);
  intakeLog_.info("Rejected client %s: another client holds the signaling connection",
                  escapedNameForLog(name).c_str());
  if (!reOffer) setPhase(SessionPhase::awaitingClient);
  appendEvent(EventSeverity::info, "Trust",
              "Rejected connection from " + plainQuotedDisplayName(name) +
                  " because another device is connecting");
}

bool HostSessionCoordinator::isKnownClient(const SignalingPeer& sender) const {
  return isActiveClient(sender) || services_.peerTrustGate->evaluateFingerprint(
                                       sender.publicKeyFingerprint.value_or(""), sender.id);
}

std::optional<SteadyDuration> HostSessionCoordinator::promptLimit(
    const SignalingPeer& sender, const std::string& remoteAddress) {
  const std::string fingerprint = sender.publicKeyFingerprint.value_or("");
  // A known client is not asked about, and another's prompt at its address is no concern of it.
  if (isKnownClient(sender)) return trustPromptTimeout;
  if (pairingCooldown_.isCoolingDown(fingerprint, remoteAddress)) return std::nullopt;
  return std::min<SteadyDuration>(trustPromptTimeout,
                                  pairingCooldown_.promptAllowance(fingerprint, remoteAddress));
}

asio::awaitable<std::optional<TrustAnswer>> HostSessionCoordinator::decideTrust(
    const SignalingPeer& sender, std::uint64_t connectionID, const std::string& remoteAddress,
    SteadyDuration limit, bool connectionClosed) {
  const std::string fingerprint = sender.publicKeyFingerprint.value_or("");
  TrustAnswer trust = TrustAnswer::refused;
  PromptEnd end = connectionClosed ? PromptEnd::withdrawn : PromptEnd::answered;
  const TimerSource::TimePoint shownAt = context_.timers->now();
  if (end == PromptEnd::answered) {
    auto evaluate = [gate = services_.peerTrustGate, peerID = sender.id, name = clientName(sender),
                     fingerprint, limit, signalingService = services_.signalingService,
                     timers = context_.timers, connectionID]() -> asio::awaitable<TrustAnswer> {
      return evaluateWhileConnected(gate, peerID, name, fingerprint, limit, signalingService,
                                    timers, connectionID, trustPromptConnectionCheckInterval);
    };
    try {
      trust = co_await withTimeout(*context_.timers, std::chrono::duration<double>(limit).count(),
                                   evaluate);
    } catch (const PromptConnectionClosed&) {
      end = PromptEnd::withdrawn;
    } catch (const std::exception&) {
      end = PromptEnd::timedOut;
    }
    // Stop, restart and the stop before sleep cancel the handling: nobody declined. (Read
    // without awaiting an awaitable, which would throw now.)
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) end = PromptEnd::endedByHost;
    services_.signalingService->releaseConnection(connectionID);
  }
  if (!notePromptEnd(end, trust, sender, remoteAddress,
                     connectionClosed ? std::nullopt : std::optional(shownAt)))
    co_return std::nullopt;
  co_return trust;
}

bool HostSessionCoordinator::notePromptEnd(PromptEnd end, TrustAnswer answer,
                                           const SignalingPeer& sender, const std::string& address,
                                           std::optional<TimerSource::TimePoint> shownAt) {
  const std::string fingerprint = sender.publicKeyFingerprint.value_or("");
  // The user's "no" and a prompt left to run out keep this key and address from asking again
  // for a while; every end but the host's counts toward the time they may hold the prompt.
  const bool declined =
      end == PromptEnd::timedOut || (end == PromptEnd::answered && answer == TrustAnswer::declined);
  if (shownAt && (declined || end == PromptEnd::withdrawn))
    pairingCooldown_.promptEnded(fingerprint, address, *shownAt, declined);
  if (end == PromptEnd::answered) return true;

  const std::string loggedName = escapedNameForLog(clientName(sender));
  if (end == PromptEnd::withdrawn) {
    logger_.error("Trust prompt for %s cancelled: its signaling connection closed",
                  loggedName.c_str());
  } else if (end == PromptEnd::timedOut) {
    logger_.error("Trust prompt timed out for %s", loggedName.c_str());
  } else {
    logger_.info("Trust prompt for %s withdrawn: the host stopped", loggedName.c_str());
  }
  services_.peerTrustGate->cancelPendingPrompt();
  return false;
}

bool HostSessionCoordinator::wasAnswered(const Uuid& sessionID, const Bytes& token) const {
  return std::any_of(answeredOffers_.begin(), answeredOffers_.end(), [&](const auto& answered) {
    return answered.first == sessionID && crypto::constantTimeEquals(answered.second, token);
  });
}

void HostSessionCoordinator::rememberAnswered(const Uuid& sessionID, const Bytes& token) {
  answeredOffers_.emplace_back(sessionID, token);
  if (answeredOffers_.size() > answeredOffersKept) answeredOffers_.pop_front();
}

asio::awaitable<void> HostSessionCoordinator::handleClientOffer(SessionOfferMessage offer,
                                                                SignalingPeer sender,
                                                                std::uint64_t connectionID,
                                                                std::string remoteAddress) {
  auto& manager = *services_.webRTCSessionManager;
  auto& signaling = *services_.signalingService;

  // The active client's re-offer leaves the running session as it is until the offer has passed
  // the gate and its token checked out.
  const bool reOffer = activeSessionID_.get().has_value();
  if (!reOffer) setPhase(SessionPhase::trustPending);
  const std::string name = clientName(sender);
  const std::string loggedName = escapedNameForLog(name);

  // A refused offer loses its own connection, never one that replaced it; without a session the
  // host waits for the next offer.
  const auto refuse = [&] {
    signaling.dropConnection(connectionID);
    if (!reOffer) setPhase(SessionPhase::awaitingClient);
  };
  const std::string fingerprint = sender.publicKeyFingerprint.value_or("");
  if (fingerprint.empty()) {
    logger_.error("Rejected client '%s' \u2014 missing public key fingerprint", loggedName.c_str());
    refuse();
    appendEvent(
        EventSeverity::warning, "Trust",
        "Rejected connection from " + plainQuotedDisplayName(name) + ": no public key fingerprint");
    co_return;
  }
  const auto token =
      offer.sessionToken ? ConnectionSecurity::tokenFromHex(*offer.sessionToken) : std::nullopt;
  // Clients offer every session afresh, with a new id and token: one answered before is a
  // captured offer sent again, which must not take its client's session.
  if (token && wasAnswered(offer.sessionID, *token)) {
    intakeLog_.error("Rejected a replayed offer from %s for session %s", loggedName.c_str(),
                     offer.sessionID.toString().c_str());
    refuse();
    co_return;
  }
  // A stranger whose prompt ended a moment ago may have been taken in before that was recorded.
  const auto limit = promptLimit(sender, remoteAddress);
  if (!limit) {
    co_await turnAwayCoolingDown(offer, sender, connectionID);
    setPhase(SessionPhase::awaitingClient);
    co_return;
  }

  // While a prompt waits, only a trusted client's offer takes this connection's place (a
  // stranger's gets the busy reply): the user's answer must go to the request that was shown.
  const ConnectionHold hold = signaling.holdConnection(connectionID);
  if (hold == ConnectionHold::placeTaken) {
    co_await turnAwayForTakenPlace(offer, sender, connectionID, reOffer);
    co_return;
  }
  const auto trust = co_await decideTrust(sender, connectionID, remoteAddress, *limit,
                                          hold == ConnectionHold::closed);
  if (!trust) {
    refuse();
    co_return;
  }
  if (!admits(*trust)) {
    logger_.error("Client %s rejected by trust gate", loggedName.c_str());
    refuse();
    appendEvent(EventSeverity::warning, "Trust",
                "Rejected connection from " + plainQuotedDisplayName(name));
    co_return;
  }

  if (!token || token->size() != ConnectionSecurity::kSessionTokenLength) {
    logger_.error("Rejected offer with missing/invalid session token from %s", loggedName.c_str());
    refuse();
    appendEvent(EventSeverity::warning, "Trust",
                "Rejected connection from " + plainQuotedDisplayName(name) +
                    " due to invalid session token");
    co_return;
  }
  const std::string tokenText = *offer.sessionToken;

  pipeline_->setClientCapabilities(offer.clientCapabilities);
  pipeline_->setRequestedDynamicRange(
      offer.preferredDynamicRange.value_or(StreamDynamicRange::sdr));
  const HostCapabilityFlags clientFlags = offer.clientCapabilities.value_or(HostCapabilityFlags{});
  manager.configureVideoTransport(
      clientFlags.contains(HostCapabilityFlags::supportsVideoFragmentation),
      clientFlags.contains(HostCapabilityFlags::supportsVideoFEC));
  // The token's one owner for this session: the router checks the client's envelopes with it,
  // the manager signs the host's.
  const auto guard =
      std::make_shared<ControlChannelGuard>(offer.sessionID, tokenText, context_.wallClock);
  manager.configureControlChannelGuard(guard);

  setPhase(SessionPhase::negotiating);
  activeSessionID_.set(offer.sessionID);
  activeClientID_ = sender.id;
  activeClientFingerprint_ = normalizedFingerprint(fingerprint);
  activeSignalingConnectionID_ = connectionID;
  publisher_->forgetSession();

  std::string negotiationFailure;
  bool routerArmed = false;
  bool answered = false;
  try {
    const auto blocked = co_await blockedRequiredPermissions();
    if (!blocked.empty()) {
      PermissionBlockedMessage blockedMessage;
      blockedMessage.sessionID = offer.sessionID;
      const SignalingEvent event = SignalingEvent::permissionBlocked(blockedMessage);
      co_await sendSignalingEvent(event, offer.sessionID, sender);
      // R5: the client knows; the connection stays open.
      setPhase(SessionPhase::awaitingClient);
      errorMessage_.set("Host permissions are required before streaming can start.");
      forgetActiveClient();
      logger_.error("Blocked session: %ld missing permissions (details withheld from client)",
                    static_cast<long>(blocked.size()));
      co_return;
    }
    // Armed before the data listener opens: the transport does not replay, and the client sends
    // its handshake as soon as it has the answer.
    auto& router = *services_.inputCommandRouter;
    router.startListening(guard);
    routerArmed = true;
    co_await manager.prepareSession(offer.sessionID, WebRTCSessionRole::host);
    watchdogs_->cancelDisconnectGrace();
    SessionAnswerMessage answer = co_await manager.applyRemoteOffer(offer);
    answer.sessionToken = tokenText;

    services_.streamingCoordinator->startCoordinating();
    observeSession();
    watchdogs_->start();

    ClientIdentity addressee{Uuid::random(), name, "Unknown", "Unknown", "0.1", fingerprint};
    co_await signaling.sendAnswer(answer, addressee, connectionID);
    answered = true;
    rememberAnswered(offer.sessionID, *token);
  } catch (const std::exception& e) {
    negotiationFailure = e.what();
    if (negotiationFailure.empty()) negotiationFailure = "Unknown error";
  }
  if (!answered) {
    logger_.error("Session negotiation failed: %s", negotiationFailure.c_str());
    appendEvent(EventSeverity::error, "Session", "Negotiation failed: " + negotiationFailure);
    signaling.dropConnection(connectionID);
    if (routerArmed) services_.inputCommandRouter->stopListening();
    // A re-offer's failure ends the session it was to replace: its stream must not run on for
    // nobody until the next client or a Stop.
    if (reOffer) {
      co_await stopSessionMedia();
      pipeline_->forgetActiveDisplay();
    }
    co_await manager.closeSession();
    forgetActiveClient();
    setPhase(SessionPhase::awaitingClient);
    co_return;
  }
  // Only an answered client is connected: a request waiting for the user, a refused one or a
  // failed negotiation names nobody in the panel, the window or the widget.
  connectedClientName_.set(sender.displayName);
  logger_.info("SDP answer sent for session %s", offer.sessionID.toString().c_str());
  co_await startPipeline(offer.sessionID, std::move(offer));
}

}  // namespace norvane
