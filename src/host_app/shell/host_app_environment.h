#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/observable.h"
#include "async/timer_source.h"
#include "capture_engine/screen_capture_engine.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "discovery/bonjour_host_discovery_advertiser.h"
#include "discovery/bonjour_signaling_service.h"
#include "encode_engine/encoder_capture_frame_bridge.h"
#include "encode_engine/libav_video_encoder.h"
#include "host_app/audio/host_audio_capture_pipeline.h"
#include "host_app/linux/clipboard_service.h"
#include "host_app/linux/lock_state_monitor.h"
#include "host_app/linux/logind_power_manager.h"
#include "host_app/linux/network_path_monitor.h"
#include "host_app/linux/system_power.h"
#include "host_app/router/host_input_command_router.h"
#include "host_app/services/host_file_transfer_manager.h"
#include "host_app/services/host_file_transfer_settings_store.h"
#include "host_app/services/host_file_transfer_store.h"
#include "host_app/services/host_outgoing_file_transfer_controller.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/services/host_terminal_service.h"
#include "host_app/services/host_wake_readiness.h"
#include "host_app/services/session_recording_service.h"
#include "host_app/services/tailscale_connection_info.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/host_session_mode_controller.h"
#include "host_app/session/performance_monitors.h"
#include "host_app/session/session_task.h"
#include "host_app/shell/discovery_advertiser_view_model.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app/shell/host_permissions_view_model.h"
#include "host_app/shell/host_widget_bridge.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_app/streaming/host_streaming_coordinator.h"
#include "host_widget_shared/host_widget_store.h"
#include "input_control/input_injection_service.h"
#include "permissions/crypto_identity_service.h"
#include "permissions/peer_trust_gate.h"
#include "permissions/permission_service.h"
#include "permissions/runtime_policy.h"
#include "transport/lan_peer_connection.h"
#include "transport/webrtc_session_manager.h"

namespace norvane {

// What the composition root can be given; the host itself passes only its command line. Tools
// and tests point the files at private folders and swap the system services for their own;
// empty values take the XDG defaults and the real services.
struct HostAppEnvironmentOptions {
  std::optional<std::filesystem::path> dataDirectory;    // signing key and trusted peers
  std::optional<std::filesystem::path> configDirectory;  // settings
  std::optional<std::filesystem::path> widgetDirectory;  // widget snapshot and pending action
  // The preset asked for when no session has chosen one (the host's own: "balanced").
  HostPerformanceStateController::PresetProvider preferredPresetProvider;
  // What an autostart entry runs: the host's own command line (absolute executable, its mode).
  std::vector<std::string> loginItemCommand;
  std::shared_ptr<PowerAssertionProviding> powerAssertions;
  std::shared_ptr<SleepWakeObserving> sleepWakeObserver;
  std::shared_ptr<LoginItemManaging> loginItemManager;
  std::shared_ptr<NetworkPathMonitoring> pathMonitor;
  std::shared_ptr<TimerSource> timers;  // real time unless given
  std::shared_ptr<ClipboardServicing> clipboard;
  // Which login session's lock state counts; none: $XDG_SESSION_ID, else logind's own choice.
  LockStateMonitor::Options lockState;
  // Where the wake-on-LAN and Tailscale tools are looked for (tests put stubs there). Without an
  // interface name the wake check reads the interface whose MAC the advertisement carries.
  HostWakeReadinessTools wakeReadinessTools;
  TailscaleLookup tailscaleLookup;
};

// The host's composition root without a user interface: builds every service of the host once,
// in order, owns them for the life of the process and wires their callbacks and the system
// observers (sleep and wake, power, network). The GUI, when it exists, observes and drives this
// same object. Everything it publishes changes on the main executor; its operations are called
// there too (post to `mainExecutor()` from elsewhere).
// What became of an action URL, for the launch that handed it over: refused when it could not be
// carried out; `text` (one sentence, may be empty) says what happened or why not.
struct URLActionOutcome {
  bool accepted = true;
  std::string text;

  bool operator==(const URLActionOutcome&) const = default;
};

class HostAppEnvironment : public std::enable_shared_from_this<HostAppEnvironment> {
 public:
  // The host's short version, as its identity and its --help carry it.
  static constexpr const char* kAppVersion = "0.1";
  static constexpr const char* kStreamingAssertionName =
      "Norvane Host is actively streaming to a remote client";
  static constexpr const char* kKeepAwakeAssertionName =
      "Norvane Host is keeping this computer awake so it stays reachable for remote connections";
  // How long after wake-up a host stopped by sleep starts again.
  static constexpr std::chrono::milliseconds restartAfterWakeDelay{1500};

  // Builds every service and the environment, and records it as `shared`. Starts nothing but
  // the observers of the wiring (no listener, no advertisement, no capture).
  static std::shared_ptr<HostAppEnvironment> placeholder(HostAppEnvironmentOptions options = {});
  static std::weak_ptr<HostAppEnvironment> shared;

  ~HostAppEnvironment();
  HostAppEnvironment(const HostAppEnvironment&) = delete;
  HostAppEnvironment& operator=(const HostAppEnvironment&) = delete;

  // Starts hosting and blocks until it has started: for tools and benchmarks that embed the
  // host. The process itself starts through its delegate.
  void launch() { s_.mainExecutor->spawn(startHosting()).get(); }
  // Stops the session service and the advertisement, then the executors. Blocks; never from
  // the main executor.
  void shutdown();

  // The host's display name from the machine's host name, ill-formed UTF-8 replaced by U+FFFD.
  static std::string currentHostDisplayName();

  const HostIdentity& hostIdentity() const { return hostIdentity_; }
  MainExecutor& mainExecutor() { return *s_.mainExecutor; }
  const std::shared_ptr<TimerSource>& timers() const { return s_.timers; }
  const std::shared_ptr<HostSessionCoordinator>& sessionCoordinator() const {
    return sessionCoordinator_;
  }
  const std::shared_ptr<InMemoryEventLogStore>& eventLogStore() const { return s_.eventLogStore; }
  const std::shared_ptr<PersistentTrustedPeerStore>& trustedPeerStore() const {
    return s_.trustedPeerStore;
  }
  const std::shared_ptr<PeerTrustGate>& peerTrustGate() const { return s_.peerTrustGate; }
  const std::shared_ptr<HostPerformanceStateController>& performanceStateController() const {
    return performanceStateController_;
  }
  const std::shared_ptr<HostSessionModeController>& sessionModeController() const {
    return sessionModeController_;
  }
  const std::shared_ptr<DiscoveryAdvertiserViewModel>& discoveryAdvertiserViewModel() const {
    return discoveryAdvertiserViewModel_;
  }
  const std::shared_ptr<HostPermissionsViewModel>& permissionsViewModel() const {
    return permissionsViewModel_;
  }
  const std::shared_ptr<HostActionQueue>& actionQueue() const { return actionQueue_; }
  const std::shared_ptr<TrustPromptController>& trustPrompts() const { return trustPrompts_; }
  const std::shared_ptr<HostSettingsStore>& settings() const { return settings_; }
  const std::shared_ptr<HostWidgetStore>& widgetStore() const { return widgetStore_; }
  const std::shared_ptr<HostWidgetBridge>& widgetBridge() const { return widgetBridge_; }
  const std::shared_ptr<HostFileTransferSettingsStore>& fileTransferSettings() const {
    return fileTransferSettings_;
  }
  const std::shared_ptr<HostFileTransferStore>& fileTransferStore() const {
    return fileTransferStore_;
  }
  const std::shared_ptr<HostFileTransferManager>& fileTransferManager() const {
    return fileTransferManager_;
  }
  const std::shared_ptr<HostOutgoingFileTransferController>& outgoingFileTransferController()
      const {
    return outgoingFileTransferController_;
  }
  const TovrickRuntimePolicy& runtimePolicy() const { return s_.runtimePolicy; }
  const std::shared_ptr<HostTerminalService>& terminalService() const { return terminalService_; }
  const std::shared_ptr<LockStateMonitor>& lockStateMonitor() const { return lockStateMonitor_; }
  const std::shared_ptr<SessionRecordingService>& recordingService() const {
    return s_.recordingService;
  }
  // The session transport, for tools that watch its video backlog.
  const std::shared_ptr<WebRTCSessionManager>& webRTCSessionManager() const {
    return s_.webRTCSessionManager;
  }
  // Remote input as the control channel drives it.
  const std::shared_ptr<InputInjectionServiceProtocol>& inputInjectionService() const {
    return s_.inputInjectionService;
  }
  // What the main window's pages read and refresh (diagnostics, performance).
  const std::shared_ptr<ScreenCaptureEngine>& captureEngine() const { return s_.captureEngine; }
  const std::shared_ptr<LibavVideoEncoder>& encoderPipeline() const { return s_.encoderPipeline; }
  const std::shared_ptr<HostStreamingCoordinator>& streamingCoordinator() const {
    return streamingCoordinator_;
  }
  const std::shared_ptr<ThermalMonitorService>& thermalMonitor() const { return thermalMonitor_; }
  const std::shared_ptr<LowPowerModeService>& lowPowerModeService() const {
    return lowPowerModeService_;
  }
  // For work that blocks (tool runs, file writes) and must stay off the main executor.
  asio::any_io_executor backgroundExecutor() const { return s_.backgroundPool->executor(); }
  const TailscaleLookup& tailscaleLookup() const { return s_.options.tailscaleLookup; }

  // Published settings state, read by the views.
  Observable<bool>& manualLowPowerModeEnabled() { return manualLowPowerModeEnabled_; }
  Observable<bool>& terminalModeEnabled() { return terminalModeEnabled_; }
  Observable<bool>& keepAwakeEnabled() { return keepAwakeEnabled_; }
  Observable<bool>& startAtLoginEnabled() { return startAtLoginEnabled_; }
  Observable<std::optional<std::string>>& startAtLoginErrorMessage() {
    return startAtLoginErrorMessage_;
  }
  bool isHoldingStreamingAssertion() const { return streamingAssertion_ != nullptr; }
  bool isHoldingKeepAwakeAssertion() const { return keepAwakeAssertion_ != nullptr; }

  // Creates and starts the widget bridge once; later calls do nothing.
  void activateWidgetBridge();
  // Asks the bridge whether a widget is installed; `done` hears the answer on the main
  // executor, so that a window can be hidden. Nothing without a bridge.
  void refreshWidgetInstallSuppression(std::function<void(bool installed)> done = {});
  // The last snapshot, written when the host quits.
  void publishWidgetOffline();

  // The trust prompt, raised by the gate's approval handler and answered by the user.
  asio::awaitable<bool> presentTrustPrompt(Uuid peerID, std::string displayName,
                                           std::string fingerprint);
  void resolveTrustPrompt(bool approved);

  // An action URL handed to the running host (by a second launch or the URL handler). Approvals
  // need the pending prompt's one-time code; the rest go to the widget bridge.
  URLActionOutcome openURL(const std::string& url);

  // Settings operations: store at once, apply at once, record the event shortly after.
  void setSessionMode(SessionControlMode mode);
  void setKeepAwakeEnabled(bool enabled);
  void setManualLowPowerModeEnabled(bool enabled);
  void setTerminalModeEnabled(bool enabled);
  void setStartAtLogin(bool enabled);
  void refreshStartAtLoginState();

  // The start-up steps of the launch: permissions, advertisement, session coordinator.
  asio::awaitable<void> startHosting();
  asio::awaitable<void> stopHosting();

  // Sleep and wake, as the system observer reports them (public for the observer's fakes).
  asio::awaitable<void> handleWillSleep();
  asio::awaitable<void> handleDidWake();
  // A network path update, on the path monitor's strand.
  void handleNetworkPath(NetworkPath path);

 private:
  struct Services;
  explicit HostAppEnvironment(Services services);
  void wire();
  void wireFileTransferAndClipboard();
  void wireTerminal();
  void wireLockState();
  void handleTerminalOpen(const TerminalOpenMessage& message);
  void sendClipboardReply(std::string text);
  void bindPerformanceMonitoring();
  void bindStreamingAssertion();
  void bindWidgetChanges(const std::shared_ptr<HostWidgetBridge>& bridge);
  void acquireStreamingAssertion();
  void acquireKeepAwakeAssertion();
  void appendEventLater(EventSeverity severity, std::string category, std::string message,
                        std::function<asio::awaitable<void>()> then = {});
  asio::awaitable<void> performWidgetAction(HostWidgetAction action);
  std::optional<HostWidgetPendingPairingRequest> pendingPairingRequest() const;
  void publishWidgetSoon();

  // What the factory builds, in its order. Threads first: the main executor (coordinators), a
  // background and a file worker, a network pool, one worker each for blocking engine calls and
  // injected input; being first, they outlive every service and handler that posts to them.
  struct Services {
    std::unique_ptr<MainExecutor> mainExecutor;
    // Detection that blocks on child processes, and path updates; never main or the network.
    std::unique_ptr<IoPool> backgroundPool;
    // Transfers write files here. Both outlive the network pool, whose queued work may hold
    // their strands.
    std::unique_ptr<IoPool> filePool;
    std::unique_ptr<IoPool> networkPool;
    std::unique_ptr<IoPool> enginePool;
    std::unique_ptr<IoPool> injectionPool;
    std::unique_ptr<IoPool> terminalPool;  // the pty's reads, writes and reaping
    std::shared_ptr<TimerSource> timers;
    HostIdentity hostIdentity;
    std::shared_ptr<CryptoIdentityService> signingIdentity;
    std::shared_ptr<InMemoryEventLogStore> eventLogStore;
    // Sees every captured frame of the primary display; idle unless a recording is started.
    std::shared_ptr<SessionRecordingService> recordingService;
    TovrickRuntimePolicy runtimePolicy;
    std::shared_ptr<PermissionServiceProtocol> permissionService;
    std::shared_ptr<DisplayLayoutObserving> displayLayoutProvider;
    std::shared_ptr<ScreenCaptureEngine> captureEngine;
    std::shared_ptr<LibavVideoEncoder> encoderPipeline;
    // The capture engine holds its frame receiver weakly: this keeps capture → encoder alive.
    std::shared_ptr<EncoderCaptureFrameBridge> encoderCaptureFrameBridge;
    std::shared_ptr<InputInjectionServiceProtocol> inputInjectionService;
    std::shared_ptr<BonjourSignalingService> signalingService;
    std::shared_ptr<LANPeerConnectionProvider> peerConnectionProvider;
    std::shared_ptr<WebRTCSessionManager> webRTCSessionManager;
    std::shared_ptr<PersistentTrustedPeerStore> trustedPeerStore;
    std::shared_ptr<PeerTrustGate> peerTrustGate;
    std::shared_ptr<HostDiscoveryAdvertiserProtocol> discoveryAdvertiser;
    HostAppEnvironmentOptions options;
  };
  Services s_;
  HostIdentity hostIdentity_;  // the factory's, with the signing identity's fingerprint
  std::shared_ptr<HostSettingsStore> settings_;
  std::shared_ptr<HostWidgetStore> widgetStore_;
  std::shared_ptr<HostWidgetBridge> widgetBridge_;

  std::shared_ptr<HostSessionModeController> sessionModeController_;
  std::shared_ptr<ThermalMonitorService> thermalMonitor_;
  std::shared_ptr<LowPowerModeService> lowPowerModeService_;
  std::shared_ptr<HostPerformanceStateController> performanceStateController_;
  std::shared_ptr<HostFileTransferSettingsStore> fileTransferSettings_;
  std::shared_ptr<HostFileTransferStore> fileTransferStore_;
  std::shared_ptr<HostFileTransferManager> fileTransferManager_;
  std::shared_ptr<HostOutgoingFileTransferController> outgoingFileTransferController_;
  std::shared_ptr<HostAudioCapturePipeline> audioPipeline_;
  std::shared_ptr<HostTerminalService> terminalService_;
  std::shared_ptr<LockStateMonitor> lockStateMonitor_;
  std::shared_ptr<ClipboardServicing> clipboard_;
  std::atomic<bool> clipboardReadInFlight_{false};
  std::shared_ptr<HostPermissionsViewModel> permissionsViewModel_;
  std::shared_ptr<HostStreamingCoordinator> streamingCoordinator_;
  std::shared_ptr<HostInputCommandRouter> inputCommandRouter_;
  std::shared_ptr<DiscoveryAdvertiserViewModel> discoveryAdvertiserViewModel_;
  std::shared_ptr<HostSessionCoordinator> sessionCoordinator_;
  std::shared_ptr<TrustPromptController> trustPrompts_;
  std::shared_ptr<HostActionQueue> actionQueue_;

  std::shared_ptr<LogindPowerManager> logind_;  // outlives the assertions that refer to it
  std::shared_ptr<PowerAssertionProviding> powerAssertions_;
  std::shared_ptr<SleepWakeObserving> sleepWakeObserver_;
  std::shared_ptr<LoginItemManaging> loginItemManager_;
  std::shared_ptr<NetworkPathMonitoring> pathMonitor_;

  Observable<bool> manualLowPowerModeEnabled_{false};
  Observable<bool> terminalModeEnabled_{false};
  Observable<bool> keepAwakeEnabled_{false};
  Observable<bool> startAtLoginEnabled_{false};
  Observable<std::optional<std::string>> startAtLoginErrorMessage_{std::nullopt};

  std::unique_ptr<PowerAssertion> streamingAssertion_;
  std::unique_ptr<PowerAssertion> keepAwakeAssertion_;
  bool wasRunningBeforeSleep_ = false;
  std::vector<std::shared_ptr<SessionTask>> subscriptions_;
  bool shutDown_ = false;
};

}  // namespace norvane
