#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "async/timer_source.h"
#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/display_layout_provider.h"
#include "diagnostics/connection_debugger.h"
#include "diagnostics/event_log_store.h"
#include "discovery/session_coordinator_signaling.h"
#include "discovery/signaling_stranger_budget.h"
#include "encode_engine/encoder_pipeline.h"
#include "host_app/audio/session_audio_pipeline.h"
#include "host_app/router/session_control_router.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_mode_controller.h"
#include "host_app/session/pairing_cooldown.h"
#include "host_app/session/pairing_waiting_list.h"
#include "host_app/session/session_phase.h"
#include "host_app/session/session_state_publisher.h"
#include "host_app/session/session_task.h"
#include "host_app/session/session_watchdogs.h"
#include "host_app/session/stream_pipeline.h"
#include "host_app/streaming/session_streaming_control.h"
#include "json/bytes.h"
#include "logging/logger.h"
#include "logging/repeated_log_lines.h"
#include "permissions/peer_trust_gate.h"
#include "permissions/permission_service.h"
#include "shared_models/identity_models.h"
#include "shared_protocol/display_switch_messages.h"
#include "shared_utilities/quellbrook_constants.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// The services the coordinator runs a session with; all are shared with the composition root.
struct HostSessionCoordinatorServices {
  HostIdentity hostIdentity;
  std::shared_ptr<CaptureEngineProtocol> captureEngine;
  std::shared_ptr<EncoderPipelineProtocol> encoderPipeline;
  std::shared_ptr<DisplayLayoutProviding> displayLayoutProvider;
  std::shared_ptr<PermissionServiceProtocol> permissionService;
  std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager;
  std::shared_ptr<PeerTrustGate> peerTrustGate;
  std::shared_ptr<SessionStreamingControl> streamingCoordinator;
  std::shared_ptr<SessionControlRouter> inputCommandRouter;
  std::shared_ptr<EventLogStoreProtocol> eventLogStore;
  std::shared_ptr<SessionCoordinatorSignaling> signalingService;
  std::shared_ptr<HostSessionModeController> sessionModeController;
  std::shared_ptr<HostPerformanceStateController> performanceStateController;
  // Makes sure the Bonjour advertisement runs; awaited on the main executor.
  std::function<asio::awaitable<void>()> ensureDiscoveryAdvertising;
  // One streamer per extra display the client asks for; without it such requests start nothing.
  StreamPipeline::SecondaryStreamerFactory makeSecondaryDisplayStreamer;
};

// Where the coordinator's work runs and how it tells time.
struct HostSessionCoordinatorContext {
  asio::any_io_executor mainExecutor;
  // Blocking calls: capture and encoder start/stop, layout queries, listener starts.
  asio::any_io_executor engineExecutor;
  // The client-activity observer, which runs off the main executor.
  asio::any_io_executor activityExecutor;
  std::shared_ptr<TimerSource> timers;
  std::function<Date()> wallClock = &Date::now;
};

// Runs the host's remote sessions, one client at a time, on the main executor: starts and stops
// the signaling service, vets and answers offers, moves the session's phase and resets the host
// for the next client when a session ends. While a session runs, an offer is the active client's
// re-offer only when it carries the active client's id and verified key fingerprint; any other
// gets the busy reply and leaves the session as it is. One stranger's offer at a time may raise
// the trust prompt: another stranger's gets the busy reply while it waits, and the prompt's
// connection keeps its place, so the user's answer goes to the request shown; only a trusted
// client, which needs no prompt, is served then (its offer replaces the prompt's connection,
// which ends the prompt). Strangers turned away meanwhile wait for their turns in the order they
// first asked (PairingWaitingList), and one that asks later gets the busy reply while they do.
// A key whose prompt was declined or ran out, and its address, get the busy reply for
// PairingCooldown::kDuration, and none holds the prompt longer than the cooldown allows, however
// its requests end; a prompt the host ends by stopping counts for neither.
// An offer whose session id and token were answered before is refused. What arrives is triaged
// at once (signaling_intake::triage): only what the handling loop can use waits for it.
// The rest it hands to three parts it owns: the StreamPipeline (engines, (re)starts, first frame,
// adaptive loop), the SessionStatePublisher (session ready, display state, host status) and the
// SessionWatchdogs (disconnect grace, client liveness, capture health).
// Every operation must be called (and every awaitable run) on the main executor; nothing throws to
// the caller. Every timer goes through the context's TimerSource. The router's feature hooks
// (quality adjust, keyframe request, extra displays, display switch) and its lock-state provider
// are wired once by the composition root, onto the operations below.
class HostSessionCoordinator : public std::enable_shared_from_this<HostSessionCoordinator> {
 public:
  using SessionPhase = norvane::SessionPhase;
  using DisplayRestartKey = StreamPipeline::DisplayRestartKey;
  using LockStatePublisher = SessionStatePublisher::LockStatePublisher;

  using PairingBudget = SignalingStrangerBudget::Pairing;
  static constexpr std::chrono::seconds trustPromptTimeout = PairingBudget::kPromptTime;
  // How often an open trust prompt looks whether its offer's connection is still there.
  static constexpr std::chrono::milliseconds trustPromptConnectionCheckInterval{250};
  static constexpr std::chrono::seconds hostBusyRetryAfter{5};
  // What the clients are told is what the host waits for.
  static_assert(std::chrono::duration<double>(QuellbrookConstants::trustPromptTimeout) ==
                trustPromptTimeout);
  // A device that keeps retrying keeps its place waiting for the prompt, whatever the connection
  // limit refuses at accept.
  static_assert(std::chrono::duration<double>(PairingBudget::kKeepPlaceFor).count() >=
                SignalingStrangerBudget::kConnectionWindowSeconds);
  // A layout change is handled once the layout has been still this long.
  static constexpr std::chrono::milliseconds displayLayoutChangeDebounce{250};
  static constexpr std::size_t maxSecondaryDisplays = 3;
  // Announcing the ready session is retried this often, this far apart, before the session is
  // given up as a failed pipeline start.
  static constexpr int sessionReadyPublishAttempts = 3;
  static constexpr std::chrono::milliseconds sessionReadyRetryDelay{500};
  static constexpr std::size_t connectionTimelineLimit = 200;
  // How long the intake folds the lines of messages it drops.
  static constexpr std::chrono::seconds intakeLogWindow = SignalingStrangerBudget::kLogWindow;
  // Answered offers (session id and token) kept to refuse one sent again.
  static constexpr std::size_t answeredOffersKept = PairingBudget::kAnsweredOffersKept;

  static std::shared_ptr<HostSessionCoordinator> create(HostSessionCoordinatorServices services,
                                                        HostSessionCoordinatorContext context);
  ~HostSessionCoordinator();
  HostSessionCoordinator(const HostSessionCoordinator&) = delete;
  HostSessionCoordinator& operator=(const HostSessionCoordinator&) = delete;

  // Published state; readable from any thread, changed on the main executor only.
  SessionPhase phase() const { return phase_.get(); }
  Observable<SessionPhase>::Subscription phaseUpdates() { return phase_.subscribe(); }
  std::optional<Uuid> activeSessionID() const { return activeSessionID_.get(); }
  Observable<std::optional<Uuid>>::Subscription activeSessionIDUpdates() {
    return activeSessionID_.subscribe();
  }
  // The display name of the client whose session the host has answered, until that session
  // ends; none while a request waits for the user, and nothing of one that was refused.
  std::optional<std::string> connectedClientName() const { return connectedClientName_.get(); }
  Observable<std::optional<std::string>>::Subscription connectedClientNameUpdates() {
    return connectedClientName_.subscribe();
  }
  std::optional<std::string> errorMessage() const { return errorMessage_.get(); }
  Observable<std::optional<std::string>>::Subscription errorMessageUpdates() {
    return errorMessage_.subscribe();
  }

  const HostIdentity& hostIdentity() const { return services_.hostIdentity; }
  ConnectionDebugger& connectionDebugger() { return *connectionDebugger_; }

  // Set once by the composition root right after construction.
  void setAudioPipeline(std::shared_ptr<SessionAudioPipeline> pipeline) {
    pipeline_->setAudioPipeline(std::move(pipeline));
  }
  void setLockStateProvider(std::function<HostLockState()> provider) {
    publisher_->setLockStateProvider(std::move(provider));
  }
  void setLockStatePublisher(LockStatePublisher publisher) {
    publisher_->setLockStatePublisher(std::move(publisher));
  }

  asio::awaitable<void> startSession();
  asio::awaitable<void> stopSession();
  asio::awaitable<void> publishHostStatusUpdate() { return publisher_->publishHostStatusUpdate(); }
  asio::awaitable<void> handleDisplaySwitchRequest(DisplaySwitchRequestMessage request);
  asio::awaitable<void> applyPerformanceProfileIfNeeded();
  asio::awaitable<void> applyRuntimeQualityAdjust(StreamQualityPreset preset);
  void handleKeyframeRequest() { pipeline_->forceKeyframes(); }
  asio::awaitable<void> handleSetActiveDisplays(SetActiveDisplaysMessage message);
  asio::awaitable<void> resetForNextClient(std::string reason, EventSeverity severity,
                                           std::optional<std::string> userErrorMessage);

  static HostCapabilityFlags hostCapabilityFlags() { return StreamPipeline::hostCapabilityFlags(); }
  static HostCapabilityFlags assumedClientCapabilityFlags() {
    return StreamPipeline::assumedClientCapabilityFlags();
  }
  StreamDynamicRange negotiatedDynamicRange() const { return pipeline_->negotiatedDynamicRange(); }
  bool captureAllowsHighResolution() const { return pipeline_->captureAllowsHighResolution(); }
  StreamDynamicRange captureDynamicRange() const { return pipeline_->captureDynamicRange(); }
  // The preset the stream runs with: the capture engine's, else the profile's.
  StreamQualityPreset currentQualityPreset() const;

  // Inspection for tests and diagnostics views.
  std::optional<DisplayRestartKey> activeStreamDisplayRestartKey() const {
    return pipeline_->activeDisplay();
  }
  bool hasPublishedInitialSessionState() const { return publisher_->hasPublishedSessionReady(); }
  bool hasSentInitialDataChannelState() const { return publisher_->hasSentInitialDisplayState(); }
  // The extra displays streaming now: display ID → wire display ID.
  std::map<std::string, std::uint8_t> secondaryDisplays() const;
  std::optional<Uuid> activeClientID() const { return activeClientID_; }

 private:
  HostSessionCoordinator(HostSessionCoordinatorServices services,
                         HostSessionCoordinatorContext context);
  // The three parts, with hooks back into this coordinator through `weak`.
  void makeParts(std::weak_ptr<HostSessionCoordinator> weak);

  void setPhase(SessionPhase phase);
  std::map<std::string, std::string> snapshot() const;
  void appendEvent(EventSeverity severity, const std::string& category, const std::string& message,
                   std::map<std::string, std::string> metadata = {});
  SignalingPeer hostSignalingPeer() const;
  // The host's signaling message around one of its events; the service signs it on sending.
  VersionedSignalingMessage makeSignalingMessage(SignalingEvent event, Uuid sessionID,
                                                 std::optional<SignalingPeer> recipient) const;
  std::shared_ptr<SessionTask> startTask(asio::awaitable<void> body, const char* name);
  // Forgets the active client: its session, id, key, name and signaling connection.
  void forgetActiveClient();

  // Signaling intake: a receiving loop that deals at once with what must not wait behind an open
  // trust prompt or a session's start, and a handling loop that takes the rest in order. The
  // queue between them drops nothing: each item holds its connection's share of the signaling
  // service's intake budget until it is handled.
  void listenForSignalingMessages();
  static asio::awaitable<void> receiveLoop(std::weak_ptr<HostSessionCoordinator> weak,
                                           SignalingMessageStream stream,
                                           std::shared_ptr<Broadcaster<SignalingStreamItem>> queue);
  static asio::awaitable<void> handleLoop(std::weak_ptr<HostSessionCoordinator> weak,
                                          SignalingMessageStream queued);
  // True when the item is to wait for the handling loop; otherwise it has been dealt with (a
  // busy reply, or dropped with its log line).
  asio::awaitable<bool> takeIn(const SignalingStreamItem& item);
  // A stranger's offer waits in the handling queue or before the user, on a connection still
  // open.
  bool isPairingPending() const;
  // The busy reply to a stranger's offer the host cannot take up now, with its log line and
  // event.
  asio::awaitable<void> turnAwayStranger(const SessionOfferMessage& offer,
                                         const SignalingPeer& sender, std::uint64_t connectionID,
                                         const char* logReason, const std::string& eventReason);
  // The busy reply to a stranger whose key or address is cooling down (PairingCooldown).
  asio::awaitable<void> turnAwayCoolingDown(const SessionOfferMessage& offer,
                                            const SignalingPeer& sender,
                                            std::uint64_t connectionID);
  // The active client, or one whose id and key the trust store knows: never asked about.
  bool isKnownClient(const SignalingPeer& sender) const;
  // Logs a message nothing will use (the lines are folded); a refused offer's connection is
  // closed.
  void dropAtIntake(const SignalingStreamItem& item);
  asio::awaitable<void> handleSignalingMessage(const SignalingStreamItem& item);

  // Offers.
  // The sender's display name, or "Unknown Client".
  static std::string clientName(const SignalingPeer& sender);
  bool isActiveClient(const SignalingPeer& sender) const;
  asio::awaitable<void> handleClientOffer(SessionOfferMessage offer, SignalingPeer sender,
                                          std::uint64_t connectionID, std::string remoteAddress);
  asio::awaitable<void> rejectAdditionalClient(Uuid offerSessionID, Uuid activeSessionID,
                                               SignalingPeer sender, std::uint64_t connectionID);
  // The busy reply to an offer taken up while a trusted client's connection holds the place.
  asio::awaitable<void> turnAwayForTakenPlace(const SessionOfferMessage& offer,
                                              const SignalingPeer& sender,
                                              std::uint64_t connectionID, bool reOffer);
  // How long the sender's prompt may stay open, or none while it is cooling down.
  std::optional<SteadyDuration> promptLimit(const SignalingPeer& sender,
                                            const std::string& remoteAddress);
  // How a trust decision ended.
  enum class PromptEnd {
    answered,     // the gate answered: trusted, the user's yes or no, or refused unasked
    timedOut,     // the prompt ran out
    withdrawn,    // the offer's connection closed
    endedByHost,  // the coordinator stopped while it waited
  };
  // The gate's answer for the sender, asking the user for at most `limit`; none when the prompt
  // ended otherwise (logged, and the gate's prompt cancelled). The connection is held meanwhile.
  asio::awaitable<std::optional<TrustAnswer>> decideTrust(const SignalingPeer& sender,
                                                          std::uint64_t connectionID,
                                                          const std::string& remoteAddress,
                                                          SteadyDuration limit,
                                                          bool connectionClosed);
  // The cooldown's bookkeeping for a prompt shown since `shownAt` (none: never shown), and the
  // log line of one that ended without an answer. True when the gate's answer stands.
  bool notePromptEnd(PromptEnd end, TrustAnswer answer, const SignalingPeer& sender,
                     const std::string& address, std::optional<TimerSource::TimePoint> shownAt);
  bool wasAnswered(const Uuid& sessionID, const Bytes& token) const;
  void rememberAnswered(const Uuid& sessionID, const Bytes& token);
  // The busy reply on the offer's connection, which is then closed.
  asio::awaitable<void> sendBusy(Uuid offerSessionID, const SignalingPeer& sender,
                                 std::uint64_t connectionID);
  asio::awaitable<void> sendSignalingEvent(SignalingEvent event, Uuid sessionID,
                                           std::optional<SignalingPeer> recipient);
  asio::awaitable<std::vector<PermissionState>> blockedRequiredPermissions();

  // Pipeline start and start-up completion.
  asio::awaitable<void> startPipeline(Uuid sessionID, SessionOfferMessage offer);
  // Session ready and the initial display state, then the streaming phase. The failure's
  // description, or none once published (now or before).
  asio::awaitable<std::optional<std::string>> publishInitialSessionState(Uuid sessionID);

  // Observers of the session manager and the layout, each replacing its task.
  template <class Stream, class T>
  static asio::awaitable<void> observe(std::weak_ptr<HostSessionCoordinator> weak, Stream items,
                                       asio::awaitable<void> (HostSessionCoordinator::*handler)(T));
  asio::awaitable<void> onConnectionState(ConnectionState state);
  asio::awaitable<void> onDataChannelState(DataChannelState state);
  asio::awaitable<void> onDisplayLayoutChange(DisplayLayout layout);
  static asio::awaitable<void> handleLayoutWhenSettled(std::weak_ptr<HostSessionCoordinator> weak,
                                                       std::shared_ptr<TimerSource> timers,
                                                       Uuid sessionID);
  asio::awaitable<void> handleObservedDisplayLayoutChange(DisplayLayout layout, Uuid sessionID);
  // One extra-display request, start to end; requests never overlap.
  asio::awaitable<void> applySetActiveDisplays(SetActiveDisplaysMessage message);
  void observeSession();
  // The session's media: adaptive loop, pending display work, capture, audio, extra displays
  // and encoder.
  asio::awaitable<void> stopSessionMedia();
  static asio::awaitable<void> resetOnMain(std::weak_ptr<HostSessionCoordinator> weak,
                                           std::string reason, EventSeverity severity,
                                           std::optional<std::string> userErrorMessage);

  HostSessionCoordinatorServices services_;
  HostSessionCoordinatorContext context_;
  const Logger logger_{"com.quellbrook.host", "SessionCoordinator"};
  // Lines of messages the intake drops, folded over intakeLogWindow.
  WindowedLogLines intakeLog_;
  std::shared_ptr<ConnectionDebugger> connectionDebugger_;
  std::shared_ptr<StreamPipeline> pipeline_;
  std::shared_ptr<SessionStatePublisher> publisher_;
  std::shared_ptr<SessionWatchdogs> watchdogs_;

  Observable<SessionPhase> phase_{SessionPhase::idle};
  Observable<std::optional<Uuid>> activeSessionID_{std::nullopt};
  Observable<std::optional<std::string>> connectedClientName_{std::nullopt};
  Observable<std::optional<std::string>> errorMessage_{std::nullopt};

  std::optional<Uuid> activeClientID_;
  // The active client's key fingerprint, lower case; ids are self-declared, only the key is bound
  // to the verified signature. Meaningful only while activeClientID_ is set.
  std::string activeClientFingerprint_;
  // The signaling connection the active client's offer came in on; the coordinator's own
  // signaling events go back on it.
  std::optional<std::uint64_t> activeSignalingConnectionID_;
  // The connection of the one stranger's offer taken in: from the intake until its handling ends
  // (its prompt included).
  std::optional<std::uint64_t> pairingConnectionID_;
  PairingCooldown pairingCooldown_;
  PairingWaitingList waitingList_;
  // The last answeredOffersKept answered offers, oldest first.
  std::deque<std::pair<Uuid, Bytes>> answeredOffers_;

  std::shared_ptr<SessionTask> bridgeEventTask_;
  std::shared_ptr<SessionTask> signalingHandlerTask_;
  std::shared_ptr<SessionTask> connectionObserverTask_;
  std::shared_ptr<SessionTask> dataChannelObserverTask_;
  std::shared_ptr<SessionTask> displayLayoutObserverTask_;
  std::shared_ptr<SessionTask> pendingDisplayLayoutChangeTask_;

  bool isApplyingPerformanceProfile_ = false;
  bool needsPerformanceProfileReapply_ = false;
  std::optional<DisplayLayout> latestObservedLayout_;
  // Extra-display requests waiting for the one being handled.
  std::deque<SetActiveDisplaysMessage> pendingDisplayRequests_;
  bool isHandlingDisplayRequest_ = false;
};

}  // namespace norvane
