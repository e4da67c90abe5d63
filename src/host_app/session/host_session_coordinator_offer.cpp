// Vetting and answering a client's offer, the busy reply, and the coordinator's own signaling
// events.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "discovery/connection_security.h"
#include "host_app/session/host_session_coordinator.h"
#include "shared_utilities/with_timeout.h"

namespace norvane {

namespace {

std::string clientName(const SignalingPeer& sender) {
  return sender.displayName.value_or("Unknown Client");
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

asio::awaitable<void> HostSessionCoordinator::rejectAdditionalClient(Uuid offerSessionID,
                                                                     Uuid activeSessionID,
                                                                     SignalingPeer sender,
                                                                     std::uint64_t connectionID) {
  const std::string name = clientName(sender);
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
    logger_.error("Could not send host-busy response to %s: %s", name.c_str(), failure.c_str());
  services_.signalingService->dropCurrentConnection();
  logger_.info("Rejected additional client %s; session %s remains active", name.c_str(),
               activeSessionID.toString().c_str());
  appendEvent(EventSeverity::info, "Session",
              "Rejected additional client '" + name + "' because another device is connected");
}

asio::awaitable<std::vector<PermissionState>> HostSessionCoordinator::blockedRequiredPermissions() {
  const auto states = co_await services_.permissionService->currentStates();
  std::vector<PermissionState> denied;
  for (const auto& state : states) {
    if (state.authorizationState == PermissionAuthorizationState::denied) denied.push_back(state);
  }
  co_return denied;
}

asio::awaitable<void> HostSessionCoordinator::handleClientOffer(SessionOfferMessage offer,
                                                                SignalingPeer sender,
                                                                std::uint64_t connectionID) {
  auto& manager = *services_.webRTCSessionManager;
  auto& signaling = *services_.signalingService;

  // The active client's re-offer leaves the running session as it is until the offer has passed
  // the gate and its token checked out.
  const bool reOffer = activeSessionID_.get().has_value();
  if (!reOffer) setPhase(SessionPhase::trustPending);
  const std::string name = clientName(sender);

  // A refused offer loses its connection; without a session the host waits for the next offer.
  const auto refuse = [&] {
    signaling.dropCurrentConnection();
    if (!reOffer) setPhase(SessionPhase::awaitingClient);
  };
  const std::string fingerprint = sender.publicKeyFingerprint.value_or("");
  if (fingerprint.empty()) {
    logger_.error("Rejected client '%s' \u2014 missing public key fingerprint", name.c_str());
    refuse();
    appendEvent(EventSeverity::warning, "Trust",
                "Rejected connection from '" + name + "': no public key fingerprint");
    co_return;
  }

  bool trusted = false;
  bool timedOut = false;
  {
    auto gate = services_.peerTrustGate;
    auto evaluate = [gate, peerID = sender.id, name, fingerprint]() -> asio::awaitable<bool> {
      co_return co_await gate->evaluateAndPrompt(peerID, name, fingerprint);
    };
    try {
      trusted = co_await withTimeout(
          *context_.timers, std::chrono::duration<double>(trustPromptTimeout).count(), evaluate);
    } catch (const std::exception&) {
      timedOut = true;
    }
  }
  if (timedOut) {
    logger_.error("Trust prompt timed out for %s", name.c_str());
    services_.peerTrustGate->cancelPendingPrompt();
    refuse();
    co_return;
  }
  if (!trusted) {
    logger_.error("Client %s rejected by trust gate", name.c_str());
    refuse();
    appendEvent(EventSeverity::warning, "Trust", "Rejected connection from " + name);
    co_return;
  }

  const auto token =
      offer.sessionToken ? ConnectionSecurity::tokenFromHex(*offer.sessionToken) : std::nullopt;
  if (!token || token->size() != ConnectionSecurity::kSessionTokenLength) {
    logger_.error("Rejected offer with missing/invalid session token from %s", name.c_str());
    refuse();
    appendEvent(EventSeverity::warning, "Trust",
                "Rejected connection from " + name + " due to invalid session token");
    co_return;
  }
  const std::string tokenText = *offer.sessionToken;

  if (reOffer) connectedClientName_.set(sender.displayName);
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
  } catch (const std::exception& e) {
    negotiationFailure = e.what();
    if (negotiationFailure.empty()) negotiationFailure = "Unknown error";
  }
  if (!answered) {
    logger_.error("Session negotiation failed: %s", negotiationFailure.c_str());
    appendEvent(EventSeverity::error, "Session", "Negotiation failed: " + negotiationFailure);
    signaling.dropCurrentConnection();
    if (routerArmed) services_.inputCommandRouter->stopListening();
    co_await manager.closeSession();
    forgetActiveClient();
    connectedClientName_.set(std::nullopt);
    setPhase(SessionPhase::awaitingClient);
    co_return;
  }
  logger_.info("SDP answer sent for session %s", offer.sessionID.toString().c_str());
  co_await startPipeline(offer.sessionID, std::move(offer));
}

}  // namespace norvane
