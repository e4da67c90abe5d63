#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "async/timer_source.h"
#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/display_layout_provider.h"
#include "diagnostics/connection_debugger.h"
#include "diagnostics/event_log_store.h"
#include "encode_engine/encoder_pipeline.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_mode_controller.h"
#include "host_app/session/session_services.h"
#include "host_app/session/session_task.h"
#include "logging/logger.h"
#include "permissions/peer_trust_gate.h"
#include "permissions/permission_service.h"
#include "shared_models/identity_models.h"
#include "shared_protocol/display_switch_messages.h"
#include "shared_protocol/signaling/capability_negotiation.h"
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
// the signaling service, vets and answers offers, starts the capture → encode → transport
// pipeline, publishes the session's state to the client, watches the connection, the client's
// liveness and the capture, and returns to awaiting a client when a session ends. While a
// session runs, an offer is the active client's re-offer only when it carries the active client's
// id and verified key fingerprint; any other gets the busy reply and leaves the session as it is.
// Every operation must be called (and every awaitable run) on the main executor; nothing throws to
// the caller. Every timer goes through the context's TimerSource.
class HostSessionCoordinator : public std::enable_shared_from_this<HostSessionCoordinator> {
 public:
  enum class SessionPhase {
    idle,
    advertising,
    awaitingClient,
    signalingConnected,
    trustPending,
    negotiating,
    pipelineStarting,
    streaming,
    error
  };

  struct DisplayRestartKey {
    std::string displayID;
    DesktopSize logicalSize;
    DesktopSize pixelSize;
    double scaleFactor = 1;
    double rotation = 0;
    static DisplayRestartKey of(const DisplayDescriptor& display);
    bool operator==(const DisplayRestartKey&) const = default;
  };

  static constexpr std::uint16_t kSignalingPort = 9471;
  static constexpr std::uint16_t kTLSSignalingPort = 9473;
  static constexpr double disconnectGraceSeconds = 20.0;
  static constexpr double clientLivenessTimeoutSeconds = 30.0;
  static constexpr double startupFirstFrameTimeoutSeconds = 10.0;
  static constexpr int initialDataChannelRetryAttempts = 80;
  static constexpr std::uint64_t initialDataChannelRetryDelayMs = 250;
  static constexpr std::uint64_t displayLayoutChangeDebounceMs = 250;
  static constexpr double trustPromptTimeoutSeconds = 60.0;
  static constexpr std::chrono::seconds livenessCheckInterval{3};
  static constexpr std::chrono::milliseconds firstFramePollInterval{100};
  static constexpr std::chrono::seconds captureRecoveryPause{1};
  static constexpr std::chrono::milliseconds adaptiveSampleInterval{250};
  static constexpr double hostBusyRetryAfterSeconds = 5.0;
  // Announcing the ready session is retried this often, this far apart, before the session is
  // given up as a failed pipeline start.
  static constexpr int sessionReadyPublishAttempts = 3;
  static constexpr std::chrono::milliseconds sessionReadyRetryDelay{500};
  static constexpr std::size_t connectionTimelineLimit = 200;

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
    audioPipeline_ = std::move(pipeline);
  }
  void setLockStateProvider(std::function<HostLockState()> provider) {
    lockStateProvider_ = std::move(provider);
  }
  using LockStatePublisher = std::function<Broadcaster<HostLockState>::Subscription()>;
  void setLockStatePublisher(LockStatePublisher publisher) {
    lockStatePublisher_ = std::move(publisher);
  }

  asio::awaitable<void> startSession();
  asio::awaitable<void> stopSession();
  asio::awaitable<void> publishHostStatusUpdate();
  asio::awaitable<void> handleDisplaySwitchRequest(DisplaySwitchRequestMessage request);
  asio::awaitable<void> applyPerformanceProfileIfNeeded();
  asio::awaitable<void> applyRuntimeQualityAdjust(StreamQualityPreset preset);
  void handleKeyframeRequest();
  asio::awaitable<void> handleSetActiveDisplays(SetActiveDisplaysMessage message);
  asio::awaitable<void> resetForNextClient(std::string reason, EventSeverity severity,
                                           std::optional<std::string> userErrorMessage);

  static HostCapabilityFlags hostCapabilityFlags();
  static HostCapabilityFlags assumedClientCapabilityFlags();
  StreamDynamicRange negotiatedDynamicRange() const;
  bool captureAllowsHighResolution() const;
  StreamDynamicRange captureDynamicRange() const;
  // The preset the stream runs with: the capture engine's, else the profile's.
  StreamQualityPreset currentQualityPreset() const;

  // Inspection for tests and diagnostics views.
  std::optional<DisplayRestartKey> activeStreamDisplayRestartKey() const {
    return activeStreamDisplayRestartKey_;
  }
  bool hasPublishedInitialSessionState() const { return hasPublishedInitialSessionState_; }
  bool hasSentInitialDataChannelState() const { return hasSentInitialDataChannelState_; }
  std::optional<Uuid> activeClientID() const { return activeClientID_; }

 private:
  HostSessionCoordinator(HostSessionCoordinatorServices services,
                         HostSessionCoordinatorContext context);

  void setPhase(SessionPhase phase);
  std::map<std::string, std::string> snapshot() const;
  void appendEvent(EventSeverity severity, const std::string& category, const std::string& message,
                   std::map<std::string, std::string> metadata = {});
  SignalingPeer hostSignalingPeer() const;
  // The host's signaling message around one of its events; the service signs it on sending.
  VersionedSignalingMessage makeSignalingMessage(SignalingEvent event, Uuid sessionID,
                                                 std::optional<SignalingPeer> recipient) const;
  // The host status for a session; the selected display is `preferredDisplayID`, else the
  // captured display, else the layout's primary.
  HostStatusMessage makeHostStatus(const DisplayLayout& layout, const Uuid& sessionID,
                                   ConnectionState state,
                                   std::optional<std::string> preferredDisplayID) const;
  std::shared_ptr<SessionTask> startTask(asio::awaitable<void> body, const char* name);
  asio::awaitable<DisplayLayout> currentDisplayLayout();
  asio::awaitable<void> onEngines(std::function<void()> work);
  // The engine steps every (re)start of the primary stream is made of.
  asio::awaitable<void> stopEngines();
  asio::awaitable<void> configureEncoder(DisplayDescriptor display, StreamQualityPreset preset);
  asio::awaitable<void> startEncoder();
  // With the high-resolution allowance and dynamic range the configured encoder calls for.
  asio::awaitable<void> startCapture(std::string displayID, StreamQualityPreset preset);
  EncodedFrameCodec negotiatedCodec() const;

  // Signaling intake.
  void listenForSignalingMessages();
  static asio::awaitable<void> receiveLoop(std::weak_ptr<HostSessionCoordinator> weak,
                                           SignalingMessageStream stream);
  asio::awaitable<void> handleSignalingMessage(const VersionedSignalingMessage& message,
                                               std::uint64_t connectionID);
  // Capture, audio, extra displays and the encoder, in that order.
  asio::awaitable<void> stopMedia();
  asio::awaitable<void> stopAllSecondaryStreamers();

  // Offers.
  bool isActiveClient(const SignalingPeer& sender) const;
  asio::awaitable<void> handleClientOffer(SessionOfferMessage offer, SignalingPeer sender,
                                          std::uint64_t connectionID);
  asio::awaitable<void> rejectAdditionalClient(Uuid offerSessionID, Uuid activeSessionID,
                                               SignalingPeer sender, std::uint64_t connectionID);
  asio::awaitable<void> sendSignalingEvent(SignalingEvent event, Uuid sessionID,
                                           std::optional<SignalingPeer> recipient);
  asio::awaitable<std::vector<PermissionState>> blockedRequiredPermissions();

  // Pipeline start and start-up completion.
  asio::awaitable<void> startPipeline(Uuid sessionID, SessionOfferMessage offer);
  asio::awaitable<void> waitForFirstFrame(double timeoutSeconds);
  // The failure's description, or none once published (now or before).
  asio::awaitable<std::optional<std::string>> publishInitialSessionState(Uuid sessionID);
  void scheduleInitialDataChannelStateRetry(DisplayLayout layout, Uuid sessionID);
  asio::awaitable<void> restartPipelineForCurrentDisplay(DisplayDescriptor display,
                                                         StreamQualityPreset preset);
  void startAdaptiveStreamingControl(StreamQualityPreset preset);

  // Display state.
  std::optional<DisplayStreamConfiguration> currentDisplayStreamConfiguration(
      const DisplayLayout& layout, const std::optional<DisplayDescriptor>& overrideDisplay) const;
  bool sendDisplayStateMessages(const DisplayLayout& layout, const Uuid& sessionID,
                                const std::optional<std::string>& reason,
                                const std::optional<DisplayDescriptor>& overrideDisplay);
  void sendDisplaySwitchResult(const DisplaySwitchRequestMessage& request,
                               DisplaySwitchStatus status, const std::string& selectedDisplayID,
                               std::optional<std::string> reason, Date startedAt);

  // Observers: each launcher replaces its task with one that feeds a stream to a handler.
  template <class Stream, class T>
  static asio::awaitable<void> observe(std::weak_ptr<HostSessionCoordinator> weak, Stream items,
                                       asio::awaitable<void> (HostSessionCoordinator::*handler)(T));
  asio::awaitable<void> onConnectionState(ConnectionState state);
  asio::awaitable<void> onDataChannelState(DataChannelState state);
  asio::awaitable<void> onCaptureState(CaptureState state);
  asio::awaitable<void> onDisplayLayoutChange(DisplayLayout layout);
  void observeConnectionState();
  void observeDataChannelState();
  void observeDisplayLayoutChanges();
  void observeClientActivity();
  void startLivenessWatchdog();
  void observeCaptureState();
  void startDisconnectGraceTimer();
  asio::awaitable<void> handleCaptureFailure();
  void startDetachedReset(std::string reason, EventSeverity severity,
                          std::optional<std::string> userErrorMessage);
  void installLockStateObserver();
  static asio::awaitable<void> setActiveDisplaysOnMain(std::weak_ptr<HostSessionCoordinator> weak,
                                                       asio::any_io_executor mainExecutor,
                                                       SetActiveDisplaysMessage message);

  HostSessionCoordinatorServices services_;
  HostSessionCoordinatorContext context_;
  const Logger logger_{"com.quellbrook.host", "SessionCoordinator"};
  std::unique_ptr<ConnectionDebugger> connectionDebugger_;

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
  std::shared_ptr<SessionAudioPipeline> audioPipeline_;
  // Extra displays streamed beside the primary one, by display ID.
  struct SecondaryStream {
    std::shared_ptr<EncoderPipelineProtocol> encoder;
    std::function<void()> stop;  // blocking: capture, encoder and bridge
  };
  std::map<std::string, SecondaryStream> secondaryStreamers_;
  std::function<HostLockState()> lockStateProvider_ = [] {
    return HostLockState::unlockedActiveSession;
  };
  LockStatePublisher lockStatePublisher_;

  std::shared_ptr<SessionTask> bridgeEventTask_;
  std::shared_ptr<SessionTask> connectionObserverTask_;
  std::shared_ptr<SessionTask> dataChannelObserverTask_;
  std::shared_ptr<SessionTask> disconnectGraceTask_;
  std::shared_ptr<SessionTask> clientActivityObserverTask_;
  std::shared_ptr<SessionTask> livenessWatchdogTask_;
  std::shared_ptr<SessionTask> captureStateObserverTask_;
  std::shared_ptr<SessionTask> displayLayoutObserverTask_;
  std::shared_ptr<SessionTask> pendingDisplayLayoutChangeTask_;
  std::shared_ptr<SessionTask> initialDataChannelRetryTask_;
  std::shared_ptr<SessionTask> adaptiveStreamingTask_;
  std::shared_ptr<SessionTask> lockStateObserver_;

  bool captureFailureRestartAttempted_ = false;
  mutable std::mutex clientActivityLock_;
  std::optional<TimerSource::TimePoint> lastClientActivityAt_;  // guarded by clientActivityLock_

  bool isApplyingPerformanceProfile_ = false;
  bool needsPerformanceProfileReapply_ = false;
  std::optional<DisplayLayout> latestObservedLayout_;
  std::optional<DisplayRestartKey> activeStreamDisplayRestartKey_;
  StreamDynamicRange requestedDynamicRange_ = StreamDynamicRange::sdr;
  bool hasPublishedInitialSessionState_ = false;
  bool hasSentInitialDataChannelState_ = false;
  std::optional<HostCapabilityFlags> advertisedClientCapabilities_;
};

NORVANE_STRING_ENUM(HostSessionCoordinator::SessionPhase, idle, advertising, awaitingClient,
                    signalingConnected, trustPending, negotiating, pipelineStarting, streaming,
                    error)

}  // namespace norvane
