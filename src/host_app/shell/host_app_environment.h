#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/executors.h"
#include "async/observable.h"
#include "discovery/signaling_stranger_budget.h"
#include "host_app/linux/lock_state_monitoring.h"
#include "host_app/linux/network_path_monitor.h"
#include "host_app/linux/system_power.h"
#include "host_app/services/host_wake_readiness.h"
#include "host_app/services/tailscale_connection_info.h"
#include "json/uuid.h"
#include "permissions/runtime_policy.h"
#include "shared_models/identity_models.h"
#include "shared_models/session_feature_models.h"
#include "shared_models/session_models.h"

namespace norvane {

class ClipboardAndTransferFeature;
class ClipboardServicing;
class DiscoveryAdvertiserViewModel;
class HostActionQueue;
class HostAudioCapturePipeline;
class HostFileTransferManager;
class HostFileTransferSettingsStore;
class HostFileTransferStore;
class HostInputCommandRouter;
class HostOutgoingFileTransferController;
class HostPerformanceStateController;
class HostPermissionsViewModel;
class HostSessionModeController;
class HostSessionCoordinator;
class HostSettingsStore;
class HostStreamingCoordinator;
class HostTerminalService;
class HostWidgetBridge;
class HostWidgetStore;
class InMemoryEventLogStore;
class InputInjectionServiceProtocol;
class LibavVideoEncoder;
class LowPowerModeService;
class PeerTrustGate;
class PerformanceMonitoringFeature;
class PersistentTrustedPeerStore;
class ScreenCaptureEngine;
class SessionRecordingService;
class SessionTask;
class SettingsOperations;
class TerminalFeature;
class ThermalMonitorService;
class TimerSource;
class TrustPromptController;
class WebRTCSessionManager;

// What the composition root can be given; the host itself passes only its command line. Tools
// and tests point the files at private folders and swap the system services for their own;
// empty values take the XDG defaults and the real services.
struct HostAppEnvironmentOptions {
  std::optional<std::filesystem::path> dataDirectory;    // signing key and trusted peers
  std::optional<std::filesystem::path> configDirectory;  // settings
  std::optional<std::filesystem::path> widgetDirectory;  // widget snapshot and pending action
  // The preset asked for when no session has chosen one (the host's own: "balanced").
  std::function<StreamQualityPreset()> preferredPresetProvider;
  // What an autostart entry runs: the host's own command line (absolute executable, its mode).
  std::vector<std::string> loginItemCommand;
  std::shared_ptr<PowerAssertionProviding> powerAssertions;
  std::shared_ptr<SleepWakeObserving> sleepWakeObserver;
  std::shared_ptr<LoginItemManaging> loginItemManager;
  std::shared_ptr<NetworkPathMonitoring> pathMonitor;
  std::shared_ptr<TimerSource> timers;  // real time unless given
  std::shared_ptr<ClipboardServicing> clipboard;
  // Which login session's lock state counts; none: $XDG_SESSION_ID, else logind's own choice.
  LockStateMonitorOptions lockState;
  // Where the wake-on-LAN and Tailscale tools are looked for (tests put stubs there). Without an
  // interface name the wake check reads the interface whose MAC the advertisement carries.
  HostWakeReadinessTools wakeReadinessTools;
  TailscaleLookup tailscaleLookup;
  // Writes an incoming file's data to its open partial file: 0, or the errno of what failed
  // (tests: a disk that stalls). None: write(2).
  std::function<int(int fd, std::span<const std::uint8_t> data)> incomingFileWriter;
};

// What became of an action URL, for the launch that handed it over: refused when it could not be
// carried out; `text` (one sentence, may be empty) says what happened or why not.
struct URLActionOutcome {
  bool accepted = true;
  std::string text;

  bool operator==(const URLActionOutcome&) const = default;
};

// The refusal of text that names no action: another scheme or host part, a path without an
// action name, or an approve row run with its "<code>" placeholder left in.
URLActionOutcome notAnActionURL(std::string_view url);

// The host's composition root without a user interface: builds every service of the host once,
// in order, owns them for the life of the process and wires their callbacks and the system
// observers (sleep and wake, power, network); each feature installs its own hooks from a unit of
// its own, and the platform objects come from the Linux factory. The GUI, when it exists,
// observes and drives this same object. Everything it publishes changes on the main executor;
// its operations are called there too (post to `mainExecutor()` from elsewhere).
class HostAppEnvironment : public std::enable_shared_from_this<HostAppEnvironment> {
 public:
  // The host's short version, as its identity and its --help carry it.
  static constexpr const char* kAppVersion = "0.1";
  static constexpr const char* kStreamingAssertionName =
      "Norvane Host is actively streaming to a remote client";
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
  void launch();
  // Stops the session service and the advertisement, then the executors. Blocks; never from
  // the main executor.
  void shutdown();

  // The host's display name from the machine's host name, ill-formed UTF-8 replaced by U+FFFD.
  static std::string currentHostDisplayName();

  const HostIdentity& hostIdentity() const { return hostIdentity_; }
  MainExecutor& mainExecutor();
  const std::shared_ptr<TimerSource>& timers() const;
  const std::shared_ptr<HostSessionCoordinator>& sessionCoordinator() const {
    return sessionCoordinator_;
  }
  const std::shared_ptr<InMemoryEventLogStore>& eventLogStore() const;
  const std::shared_ptr<PersistentTrustedPeerStore>& trustedPeerStore() const;
  const std::shared_ptr<PeerTrustGate>& peerTrustGate() const;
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
  const TovrickRuntimePolicy& runtimePolicy() const;
  const std::shared_ptr<HostTerminalService>& terminalService() const { return terminalService_; }
  const std::shared_ptr<LockStateMonitoring>& lockStateMonitor() const { return lockStateMonitor_; }
  const std::shared_ptr<SessionRecordingService>& recordingService() const;
  // The session transport, for tools that watch its video backlog.
  const std::shared_ptr<WebRTCSessionManager>& webRTCSessionManager() const;
  // Remote input as the control channel drives it.
  const std::shared_ptr<InputInjectionServiceProtocol>& inputInjectionService() const;
  // What the main window's pages read and refresh (diagnostics, performance).
  const std::shared_ptr<ScreenCaptureEngine>& captureEngine() const;
  const std::shared_ptr<LibavVideoEncoder>& encoderPipeline() const;
  const std::shared_ptr<HostStreamingCoordinator>& streamingCoordinator() const {
    return streamingCoordinator_;
  }
  const std::shared_ptr<ThermalMonitorService>& thermalMonitor() const { return thermalMonitor_; }
  const std::shared_ptr<LowPowerModeService>& lowPowerModeService() const {
    return lowPowerModeService_;
  }
  // For work that blocks (tool runs, file writes) and must stay off the main executor.
  asio::any_io_executor backgroundExecutor() const;
  const TailscaleLookup& tailscaleLookup() const;

  // Published settings state, read by the views.
  Observable<bool>& manualLowPowerModeEnabled();
  Observable<bool>& terminalModeEnabled();
  Observable<bool>& keepAwakeEnabled();
  Observable<bool>& startAtLoginEnabled();
  Observable<std::optional<std::string>>& startAtLoginErrorMessage();
  bool isHoldingStreamingAssertion() const { return streamingAssertion_ != nullptr; }
  bool isHoldingKeepAwakeAssertion() const;

  // Creates and starts the widget bridge once; later calls do nothing.
  void activateWidgetBridge();
  // Asks the bridge whether a widget is installed; `done` hears the answer on the main
  // executor, so that a window can be hidden. Nothing without a bridge.
  void refreshWidgetInstallSuppression(std::function<void(bool installed)> done = {});
  // The last snapshot, written when the host quits.
  void publishWidgetOffline();

  // The trust prompt, raised by the gate's approval handler and answered by the user; it ends
  // `answerWithin` from now.
  asio::awaitable<bool> presentTrustPrompt(Uuid peerID, std::string displayName,
                                           std::string fingerprint,
                                           std::chrono::steady_clock::duration answerWithin =
                                               SignalingStrangerBudget::Pairing::kPromptTime);
  // False, changing nothing, unless `promptID` names the prompt that waits.
  bool resolveTrustPrompt(bool approved, const Uuid& promptID);

  // An action URL handed to the running host (by a second launch or the URL handler). Approvals
  // need the pending prompt's one-time code, rejections answer the pending prompt; the rest go
  // to the widget bridge.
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
  // What the factory builds, in its order (host_app_environment.cpp).
  struct Services;
  explicit HostAppEnvironment(std::unique_ptr<Services> services);
  void wire();
  void wireCoordinatorRoutes();
  void wireRemoteUnlock();
  void installTrustApprovalHandler();
  void installSettingsOperations();
  void wireLockState();
  void startSleepWakeObservation();
  void bindStreamingAssertion();
  void startPathMonitor();
  void bindWidgetChanges(const std::shared_ptr<HostWidgetBridge>& bridge);
  void acquireStreamingAssertion();

  std::unique_ptr<Services> s_;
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
  std::shared_ptr<LockStateMonitoring> lockStateMonitor_;
  std::shared_ptr<ClipboardServicing> clipboard_;
  std::shared_ptr<SettingsOperations> settingsOperations_;
  std::shared_ptr<HostPermissionsViewModel> permissionsViewModel_;
  std::shared_ptr<HostStreamingCoordinator> streamingCoordinator_;
  std::shared_ptr<HostInputCommandRouter> inputCommandRouter_;
  std::shared_ptr<DiscoveryAdvertiserViewModel> discoveryAdvertiserViewModel_;
  std::shared_ptr<HostSessionCoordinator> sessionCoordinator_;
  std::shared_ptr<TrustPromptController> trustPrompts_;
  std::shared_ptr<HostActionQueue> actionQueue_;

  std::shared_ptr<PowerAssertionProviding> powerAssertions_;
  std::shared_ptr<SleepWakeObserving> sleepWakeObserver_;
  std::shared_ptr<LoginItemManaging> loginItemManager_;
  std::shared_ptr<NetworkPathMonitoring> pathMonitor_;

  // The features' own hooks, installed by wire().
  std::shared_ptr<ClipboardAndTransferFeature> clipboardAndTransfers_;
  std::shared_ptr<TerminalFeature> terminal_;
  std::shared_ptr<PerformanceMonitoringFeature> performanceMonitoring_;

  std::unique_ptr<PowerAssertion> streamingAssertion_;
  // The prompt in the widget's last snapshot: the widget's answers name it, since its action file
  // has room for nothing but the action.
  std::optional<Uuid> widgetShownPromptID_;
  bool wasRunningBeforeSleep_ = false;
  std::vector<std::shared_ptr<SessionTask>> subscriptions_;
  bool shutDown_ = false;
};

}  // namespace norvane
