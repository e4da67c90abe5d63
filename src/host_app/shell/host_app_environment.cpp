#include "host_app/shell/host_app_environment.h"
#include "host_app/session/host_session_coordinator.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "async/executors.h"
#include "async/timer_source.h"
#include "capture_engine/screen_capture_engine.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "discovery/bonjour_host_discovery_advertiser.h"
#include "discovery/bonjour_signaling_service.h"
#include "encode_engine/encoder_capture_frame_bridge.h"
#include "encode_engine/libav_video_encoder.h"
#include "host_app/audio/host_audio_capture_pipeline.h"
#include "host_app/linux/descriptor_limit.h"
#include "host_app/linux/linux_platform_factory.h"
#include "host_app/linux/network_interfaces.h"
#include "host_app/linux/performance_monitors.h"
#include "host_app/router/host_input_command_router.h"
#include "host_app/services/host_file_transfer_manager.h"
#include "host_app/services/host_file_transfer_settings_store.h"
#include "host_app/services/host_file_transfer_store.h"
#include "host_app/services/host_outgoing_file_transfer_controller.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/services/host_terminal_service.h"
#include "host_app/services/session_recording_service.h"
#include "host_app/shell/clipboard_and_transfer_feature.h"
#include "host_app/shell/discovery_advertiser_view_model.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app/shell/host_permissions_view_model.h"
#include "host_app/shell/host_widget_bridge.h"
#include "host_app/shell/performance_monitoring_feature.h"
#include "host_app/shell/remote_unlock_handler.h"
#include "host_app/shell/settings_operations.h"
#include "host_app/shell/terminal_feature.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_app/streaming/host_streaming_coordinator.h"
#include "host_app/streaming/secondary_display_streamer.h"
#include "host_widget_shared/host_widget_store.h"
#include "input_control/host_input_injection_service.h"
#include "json/utf8.h"
#include "permissions/crypto_identity_service.h"
#include "permissions/peer_trust_gate.h"
#include "permissions/permission_service.h"
#include "shared_models/peer_visible_texts.h"
#include "shared_utilities/quellbrook_constants.h"
#include "transport/lan_peer_connection.h"
#include "transport/webrtc_session_manager.h"

namespace norvane {

std::weak_ptr<HostAppEnvironment> HostAppEnvironment::shared;

namespace {

// Remote input on a sandboxed build: accepted and dropped.
class DisabledInputInjectionService final : public InputInjectionServiceProtocol {
 public:
  asio::awaitable<void> inject(InputCommand) override { co_return; }
  asio::awaitable<void> perform(ShortcutCommand) override { co_return; }
  void releaseHeldPointerButton() override {}
};

// The platform as the permission service sees it, except that every answer of the input probe
// (a session's vetting of its offer, a refresh of the permissions view, both off the core
// thread) is also kept for the injection service, which checks each remote command against it
// without waiting on the X server. So an X server or XTest that comes up after launch is found.
class InputProbeRecordingPlatform final : public PermissionPlatform {
 public:
  explicit InputProbeRecordingPlatform(std::shared_ptr<PermissionPlatform> platform)
      : platform_(std::move(platform)) {}

  bool inputAvailable() const { return inputAvailable_.load(); }

  bool screenCapturePreflight() override { return platform_->screenCapturePreflight(); }
  bool isAccessibilityTrusted() override {
    const bool trusted = platform_->isAccessibilityTrusted();
    inputAvailable_.store(trusted);
    return trusted;
  }
  bool lacksInputExtension() override { return platform_->lacksInputExtension(); }
  std::optional<int> shareableDisplayCount() override { return platform_->shareableDisplayCount(); }
  void requestScreenCaptureAccess() override { platform_->requestScreenCaptureAccess(); }
  void requestAccessibilityTrust() override { platform_->requestAccessibilityTrust(); }
  void activateApplication() override { platform_->activateApplication(); }
  void openURL(const std::string& url) override { platform_->openURL(url); }

 private:
  std::shared_ptr<PermissionPlatform> platform_;
  std::atomic<bool> inputAvailable_{false};
};

std::string trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

std::string operatingSystemVersionString() {
  utsname name{};
  if (uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

// The router calls its hooks on its own strand; the coordinator lives on the main executor.
template <class Message>
asio::awaitable<void> runOnMain(std::weak_ptr<HostSessionCoordinator> weak,
                                asio::any_io_executor main,
                                asio::awaitable<void> (HostSessionCoordinator::*handler)(Message),
                                Message message) {
  auto coordinator = weak.lock();
  if (!coordinator) co_return;
  co_await asio::co_spawn(main, ((*coordinator).*handler)(std::move(message)), asio::use_awaitable);
}

asio::awaitable<void> ensureAdvertisingWith(std::weak_ptr<DiscoveryAdvertiserViewModel> weak) {
  if (auto advertising = weak.lock()) co_await advertising->ensureAdvertising();
}

bool isArm64Machine() {
  utsname name{};
  return uname(&name) == 0 && std::string(name.machine) == "aarch64";
}

}  // namespace

// Threads first: the main executor (coordinators), a background and a file worker, a network
// pool, one worker each for blocking engine calls and injected input; being first, they outlive
// every service and handler that posts to them.
struct HostAppEnvironment::Services {
  std::unique_ptr<MainExecutor> mainExecutor;
  // Detection that blocks on child processes, and path updates; never main or the network.
  std::unique_ptr<IoPool> backgroundPool;
  // Incoming files are checked, hashed, written and answered here: never on the control
  // channel's strand, so a disk that stalls holds no input, ping or other message. Both outlive
  // the network pool, whose queued work may hold their strands.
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
  // The platform objects the environment's initializer still makes.
  std::unique_ptr<LinuxPlatformFactory> platform;
};

std::string HostAppEnvironment::currentHostDisplayName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) {
    // The kernel keeps whatever bytes were set; the name goes into the TXT record, status and
    // signed messages, whose writers refuse anything but UTF-8.
    std::string host = repairedUTF8(trimmed(name));
    for (std::size_t at; (at = host.find(".local")) != std::string::npos;) host.erase(at, 6);
    if (!host.empty()) return host;
  }
  return PeerVisibleTexts::fallbackHostName;
}

std::shared_ptr<HostAppEnvironment> HostAppEnvironment::placeholder(
    HostAppEnvironmentOptions options) {
  const auto& paths = options;
  auto built = std::make_unique<Services>();
  Services& s = *built;
  s.platform = std::make_unique<LinuxPlatformFactory>();
  s.mainExecutor = std::make_unique<MainExecutor>();
  s.backgroundPool = std::make_unique<IoPool>(1, "norvane-background");
  s.filePool = std::make_unique<IoPool>(1, "norvane-files");
  // Several threads: the stream's frames go out here, and on a busy machine one thread, even at
  // raised priority, held them back behind an incoming file's chunks. A message's passes between
  // the pool's strands still stay on one thread (see IoPool).
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  s.networkPool = std::make_unique<IoPool>(std::clamp(cores / 2, 2u, 4u), "norvane-net");
  s.enginePool = std::make_unique<IoPool>(1, "norvane-engines");
  // Typing blocks on the X server, and in order: one thread of its own.
  s.injectionPool = std::make_unique<IoPool>(1, "norvane-input");
  s.terminalPool = std::make_unique<IoPool>(1, "norvane-terminal");
  s.timers = options.timers ? options.timers
                            : std::make_shared<SteadyTimerSource>(s.mainExecutor->executor());
  const auto network = s.networkPool->executor();

  s.signingIdentity =
      paths.dataDirectory
          ? std::make_shared<CryptoIdentityService>(CryptoIdentityService::kHostTag,
                                                    paths.dataDirectory)
          : std::make_shared<CryptoIdentityService>(CryptoIdentityService::kHostTag);
  const std::string fingerprint = s.signingIdentity->fingerprint();
  s.hostIdentity = HostIdentity{HostIdentity::stableID(fingerprint).value_or(Uuid::random()),
                                currentHostDisplayName(),
                                PeerVisibleTexts::hostModelName,
                                operatingSystemVersionString(),
                                kAppVersion,
                                fingerprint,
                                Date::now()};
  s.eventLogStore = std::make_shared<InMemoryEventLogStore>(QuellbrookConstants::eventLogLimit);
  s.recordingService = SessionRecordingService::create(s.mainExecutor->executor());

  s.runtimePolicy = TovrickRuntimePolicy::current();
  auto permissionPlatform =
      std::make_shared<InputProbeRecordingPlatform>(s.platform->permissionPlatform());
  PermissionServiceContext permissionContext;
  permissionContext.platform = permissionPlatform;
  permissionContext.timers = s.timers.get();
  permissionContext.mainExecutor = s.mainExecutor->executor();
  permissionContext.backgroundExecutor = s.enginePool->executor();
  permissionContext.helpDirectory = s.platform->permissionHelpDirectory();
  s.permissionService =
      std::make_shared<TovrickPermissionService>(s.runtimePolicy, permissionContext);

  s.displayLayoutProvider = s.platform->displayLayoutProvider();
  s.captureEngine = std::make_shared<ScreenCaptureEngine>();
  s.encoderPipeline = std::make_shared<LibavVideoEncoder>();
  s.encoderCaptureFrameBridge = std::make_shared<EncoderCaptureFrameBridge>(s.encoderPipeline);
  s.encoderCaptureFrameBridge->setMirroringHandler(
      [recording = s.recordingService](const CapturedFrame& frame, const std::string&) {
        recording->append(frame);
      });
  s.captureEngine->setFrameReceiver(s.encoderCaptureFrameBridge);
  // A keyframe asked for while the screen is still must not wait for the next change.
  std::weak_ptr<ScreenCaptureEngine> weakCapture = s.captureEngine;
  s.encoderPipeline->setKeyframeRequestHandler([weakCapture] {
    if (auto capture = weakCapture.lock()) capture->requestFrame();
  });

  if (s.runtimePolicy.isSandboxedDistribution) {
    s.inputInjectionService = std::make_shared<DisabledInputInjectionService>();
  } else {
    // Probed now, before the core runs, and again whenever the permission service checks.
    permissionPlatform->isAccessibilityTrusted();
    // Each pointer command reads the layout watcher's snapshot: it waits neither on the engine
    // thread nor on the X server.
    std::shared_ptr<const DisplayLayoutObserving> layouts = s.displayLayoutProvider;
    s.inputInjectionService = std::make_shared<HostInputInjectionService>(
        s.platform->inputBridge(),
        [permissionPlatform] { return permissionPlatform->inputAvailable(); },
        [layouts]() -> asio::awaitable<DisplayLayout> {
          co_return layouts->latestDisplayLayout();
        });
  }

  // The hardware encoder probe may take a moment: done now, not on the main executor mid-offer.
  HostSessionCoordinator::hostCapabilityFlags();

  s.trustedPeerStore = std::make_shared<PersistentTrustedPeerStore>(paths.dataDirectory);
  s.peerTrustGate = std::make_shared<PeerTrustGate>(s.trustedPeerStore);
  // Which offers may take a connection's place: a signed offer proves a key, only the store says
  // whether the host trusts it. Strangers' connections within their chance have the room the
  // descriptors the process may open leave (main() raised that limit first).
  const DescriptorLimit descriptors = DescriptorLimit::current();
  const std::size_t withinTheirChance =
      SignalingStrangerBudget::withinTheirChanceFor(descriptors.soft);
  Logger("com.quellbrook.host", "Environment")
      .info(
          "Descriptor limit %llu (hard %llu): room for %zu strangers' signaling connections "
          "within their chance",
          static_cast<unsigned long long>(descriptors.soft),
          static_cast<unsigned long long>(descriptors.hard), withinTheirChance);
  s.signalingService = BonjourSignalingService::create(
      network,
      {.identityService = s.signingIdentity,
       .isTrustedSender =
           [gate = std::weak_ptr<PeerTrustGate>(s.peerTrustGate)](const SignalingPeer& sender) {
             const auto trust = gate.lock();
             return trust &&
                    trust->evaluateFingerprint(sender.publicKeyFingerprint.value_or(""), sender.id);
           },
       .withinTheirChance = withinTheirChance});
  s.peerConnectionProvider =
      std::make_shared<LANPeerConnectionProvider>(network, QuellbrookConstants::defaultDataPort);
  s.webRTCSessionManager = WebRTCSessionManager::create(s.peerConnectionProvider,
                                                        WebRTCConfiguration::lanDefault, network);
  s.discoveryAdvertiser = BonjourHostDiscoveryAdvertiser::create();
  s.options = std::move(options);

  std::shared_ptr<HostAppEnvironment> environment(new HostAppEnvironment(std::move(built)));
  environment->wire();
  shared = environment;
  return environment;
}

HostAppEnvironment::HostAppEnvironment(std::unique_ptr<Services> built)
    : s_(std::move(built)), hostIdentity_(s_->hostIdentity) {
  const auto main = s_->mainExecutor->executor();
  auto& platform = *s_->platform;
  settings_ = std::make_shared<HostSettingsStore>(s_->options.configDirectory);
  widgetStore_ = std::make_shared<HostWidgetStore>(s_->options.widgetDirectory);

  // The fingerprint every object below carries is the signing identity's.
  const std::string signingFingerprint = s_->signingIdentity->fingerprint();
  if (!signingFingerprint.empty() && signingFingerprint != hostIdentity_.publicKeyFingerprint) {
    Logger("com.quellbrook.host", "Identity")
        .error(
            "Host identity fingerprint mismatch detected; canonicalizing advertised fingerprint "
            "from signaling identity");
    hostIdentity_.publicKeyFingerprint = signingFingerprint;
  }

  const bool viewOnly = s_->runtimePolicy.isSandboxedDistribution ||
                        settings_->string(HostSettingsStore::kSessionModeKey) ==
                            std::optional<std::string>("viewOnly");
  const bool storedLowPower =
      settings_->boolean(HostSettingsStore::kLowPowerModeKey).value_or(false);

  sessionModeController_ = std::make_shared<HostSessionModeController>(
      viewOnly ? SessionControlMode::viewOnly : SessionControlMode::fullControl);
  thermalMonitor_ = ThermalMonitorService::create(platform.thermalStateSource(), main);
  lowPowerModeService_ = LowPowerModeService::create(platform.lowPowerModeSource(), main);
  performanceStateController_ = std::make_shared<HostPerformanceStateController>(
      AppThermalState::nominal, storedLowPower, SessionPerformancePolicyService{},
      s_->options.preferredPresetProvider ? s_->options.preferredPresetProvider
                                          : HostPerformanceStateController::defaultPreferredPreset);
  fileTransferSettings_ = std::make_shared<HostFileTransferSettingsStore>(
      settings_, !s_->runtimePolicy.isSandboxedDistribution);
  fileTransferStore_ = HostFileTransferStore::create(main);
  std::weak_ptr<HostFileTransferSettingsStore> weakTransferSettings = fileTransferSettings_;
  HostFileTransferManager::Configuration transferConfiguration;
  transferConfiguration.writer = s_->options.incomingFileWriter;
  fileTransferManager_ = HostFileTransferManager::create(
      [weakTransferSettings] {
        auto settings = weakTransferSettings.lock();
        return settings ? settings->snapshot() : HostFileTransferSettingsSnapshot{};
      },
      fileTransferStore_, std::move(transferConfiguration), main,
      asio::make_strand(s_->filePool->executor()), s_->timers, [] { return Date::now(); });
  outgoingFileTransferController_ =
      std::make_shared<HostOutgoingFileTransferController>(s_->webRTCSessionManager, hostIdentity_);
  audioPipeline_ = std::make_shared<HostAudioCapturePipeline>();
  terminalService_ = HostTerminalService::create(s_->terminalPool->executor());
  clipboard_ = s_->options.clipboard ? s_->options.clipboard : platform.clipboard();
  settingsOperations_ = std::make_shared<SettingsOperations>(settings_);

  permissionsViewModel_ = std::make_shared<HostPermissionsViewModel>(
      settings_, s_->permissionService, s_->eventLogStore);
  streamingCoordinator_ = HostStreamingCoordinator::create(
      s_->encoderPipeline, s_->webRTCSessionManager, s_->eventLogStore, main, s_->timers);
  auto modeController = sessionModeController_;
  inputCommandRouter_ = HostInputCommandRouter::create(
      s_->inputInjectionService, s_->webRTCSessionManager, s_->eventLogStore,
      [modeController] { return modeController->currentMode(); },
      HostInputCommandRouter::Environment{s_->networkPool->executor(), s_->timers.get(),
                                          [] { return Date::now(); },
                                          s_->injectionPool->executor()});
  auto wakeTools = s_->options.wakeReadinessTools;
  if (!wakeTools.interfaceName) wakeTools.interfaceName = [] { return primaryMACInterface(); };
  auto wakeDetector = std::make_shared<HostWakeReadinessDetector>(std::move(wakeTools));
  discoveryAdvertiserViewModel_ = std::make_shared<DiscoveryAdvertiserViewModel>(
      hostIdentity_, s_->discoveryAdvertiser,
      DiscoveryAdvertiserViewModelDependencies{
          main, s_->backgroundPool->executor(), [wakeDetector] { return wakeDetector->detect(); },
          [] { return primaryMACAddress(); }, isArm64Machine()});

  HostSessionCoordinatorServices services;
  services.hostIdentity = hostIdentity_;
  services.captureEngine = s_->captureEngine;
  services.encoderPipeline = s_->encoderPipeline;
  services.displayLayoutProvider = s_->displayLayoutProvider;
  services.permissionService = s_->permissionService;
  services.webRTCSessionManager = s_->webRTCSessionManager;
  services.peerTrustGate = s_->peerTrustGate;
  services.streamingCoordinator = streamingCoordinator_;
  services.inputCommandRouter = inputCommandRouter_;
  services.eventLogStore = s_->eventLogStore;
  services.signalingService = s_->signalingService;
  services.sessionModeController = sessionModeController_;
  services.performanceStateController = performanceStateController_;
  std::weak_ptr<DiscoveryAdvertiserViewModel> weakAdvertising = discoveryAdvertiserViewModel_;
  services.ensureDiscoveryAdvertising = [weakAdvertising] {
    return ensureAdvertisingWith(weakAdvertising);
  };
  services.makeSecondaryDisplayStreamer = [manager = s_->webRTCSessionManager](
                                              std::uint8_t wireDisplayID,
                                              const std::string& displayID) {
    auto capture = std::make_shared<ScreenCaptureEngine>();
    auto encoder = std::make_shared<LibavVideoEncoder>();
    std::weak_ptr<ScreenCaptureEngine> weakCapture = capture;
    encoder->setKeyframeRequestHandler([weakCapture] {
      if (auto strong = weakCapture.lock()) strong->requestFrame();
    });
    return std::make_shared<SecondaryDisplayStreamer>(
        wireDisplayID, displayID, manager, capture, encoder,
        [encoder](const std::shared_ptr<EncoderPipelineProtocol>&) {
          return std::make_shared<EncoderCaptureFrameBridge>(encoder);
        });
  };
  HostSessionCoordinatorContext context;
  context.mainExecutor = main;
  context.engineExecutor = s_->enginePool->executor();
  context.activityExecutor = s_->networkPool->executor();
  context.timers = s_->timers;
  sessionCoordinator_ = HostSessionCoordinator::create(std::move(services), std::move(context));
  lockStateMonitor_ = platform.lockStateMonitor(main, s_->options.lockState);

  trustPrompts_ = TrustPromptController::create(main, [] { return Date::now(); });
  // Every start and stop, whoever asks, runs one at a time in the order asked.
  HostAppEnvironment* self = this;
  actionQueue_ = std::make_shared<HostActionQueue>(
      main, [self]() -> asio::awaitable<void> { co_await self->startHosting(); },
      [self]() -> asio::awaitable<void> { co_await self->stopHosting(); });

  // The system services: the real ones unless the caller brought its own. logind serves both
  // sleep and wake and the idle-sleep inhibitor.
  auto& o = s_->options;
  powerAssertions_ = o.powerAssertions ? o.powerAssertions : platform.powerAssertions();
  sleepWakeObserver_ = o.sleepWakeObserver ? o.sleepWakeObserver : platform.sleepWakeObserver();
  loginItemManager_ =
      o.loginItemManager ? o.loginItemManager : platform.loginItemManager(o.loginItemCommand);
  pathMonitor_ = o.pathMonitor ? o.pathMonitor : platform.pathMonitor();
}

HostAppEnvironment::~HostAppEnvironment() {
  shutdown();
}

// The wiring, in its order: each call installs one feature's or one observer's hooks.
void HostAppEnvironment::wire() {
  sessionCoordinator_->setAudioPipeline(audioPipeline_);
  wireCoordinatorRoutes();
  clipboardAndTransfers_ = ClipboardAndTransferFeature::install(
      {inputCommandRouter_, fileTransferManager_, outgoingFileTransferController_,
       s_->webRTCSessionManager, clipboard_, s_->mainExecutor->executor(),
       s_->backgroundPool->executor(),
       [coordinator = sessionCoordinator_] { return coordinator->activeSessionID(); }});
  std::weak_ptr<SettingsOperations> settings = settingsOperations_;
  terminal_ =
      TerminalFeature::install({inputCommandRouter_, terminalService_, s_->webRTCSessionManager,
                                sessionModeController_, [settings] {
                                  auto operations = settings.lock();
                                  return operations && operations->terminalModeEnabled().get();
                                }});
  wireRemoteUnlock();
  installTrustApprovalHandler();
  auto coordinator = sessionCoordinator_;
  performanceMonitoring_ = PerformanceMonitoringFeature::install(
      {s_->mainExecutor->executor(), thermalMonitor_, lowPowerModeService_,
       performanceStateController_, s_->eventLogStore,
       [settings] {
         auto operations = settings.lock();
         return operations && operations->manualLowPowerModeEnabled().get();
       },
       [coordinator] { return coordinator->applyPerformanceProfileIfNeeded(); },
       [coordinator] { return coordinator->publishHostStatusUpdate(); }});
  installSettingsOperations();
  settingsOperations_->refreshStartAtLoginState();
  wireLockState();
  startSleepWakeObservation();
  bindStreamingAssertion();
  if (settingsOperations_->keepAwakeEnabled().get())
    settingsOperations_->acquireKeepAwakeAssertion();
  lockStateMonitor_->startMonitoring();
  startPathMonitor();
}

void HostAppEnvironment::wireCoordinatorRoutes() {
  // Weakly: the coordinator holds the router, and the environment owns both for the life of the
  // process. The router calls each hook on its own strand; the coordinator's work runs on main.
  std::weak_ptr<HostSessionCoordinator> coordinator = sessionCoordinator_;
  const auto main = s_->mainExecutor->executor();
  inputCommandRouter_->handle(control_routes::displaySwitch,
                              [coordinator, main](const DisplaySwitchRequestMessage& request) {
                                return runOnMain(
                                    coordinator, main,
                                    &HostSessionCoordinator::handleDisplaySwitchRequest, request);
                              });
  inputCommandRouter_->handle(control_routes::setActiveDisplays,
                              [coordinator, main](const SetActiveDisplaysMessage& message) {
                                return runOnMain(coordinator, main,
                                                 &HostSessionCoordinator::handleSetActiveDisplays,
                                                 message);
                              });
  // Quality and keyframe requests do not hold the router's loop: they are posted to main.
  inputCommandRouter_->handle(
      control_routes::qualityAdjust,
      [coordinator, main](const QualityAdjustMessage& message) -> asio::awaitable<void> {
        asio::post(main, [coordinator, main, preset = message.requestedPreset] {
          if (auto self = coordinator.lock())
            asio::co_spawn(main, self->applyRuntimeQualityAdjust(preset), asio::detached);
        });
        co_return;
      });
  inputCommandRouter_->handle(control_routes::requestKeyframe,
                              [coordinator, main](const KeyframeRequest&) -> asio::awaitable<void> {
                                asio::post(main, [coordinator] {
                                  if (auto self = coordinator.lock()) self->handleKeyframeRequest();
                                });
                                co_return;
                              });
}

void HostAppEnvironment::wireRemoteUnlock() {
  if (s_->runtimePolicy.isSandboxedDistribution) return;
  // Read at every request: absent or not a flag counts as enabled.
  auto settings = settings_;
  inputCommandRouter_->setRemoteUnlockEnabled(
      [settings] { return settings->boolean(HostSettingsStore::kRemoteUnlockKey).value_or(true); });
  auto unlock = std::make_shared<RemoteUnlockHandler>(s_->inputInjectionService, s_->eventLogStore,
                                                      s_->timers);
  inputCommandRouter_->handle(
      control_routes::unlockPassword,
      [unlock](const UnlockPasswordMessage& message) { return (*unlock)(message.password); });
}

void HostAppEnvironment::installTrustApprovalHandler() {
  // The gate asks from the coordinator's offer step, which runs on main like the prompt.
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  s_->peerTrustGate->setApprovalHandler(
      [weak](Uuid peerID, std::string displayName, std::string fingerprint,
             PeerTrustGate::Duration answerWithin) -> asio::awaitable<bool> {
        auto self = weak.lock();
        if (!self) co_return false;
        co_return co_await self->presentTrustPrompt(peerID, std::move(displayName),
                                                    std::move(fingerprint), answerWithin);
      });
}

void HostAppEnvironment::installSettingsOperations() {
  auto coordinator = sessionCoordinator_;
  std::weak_ptr<LowPowerModeService> lowPower = lowPowerModeService_;
  std::weak_ptr<HostTerminalService> terminal = terminalService_;
  settingsOperations_->install(
      {s_->mainExecutor->executor(), s_->runtimePolicy.isSandboxedDistribution,
       sessionModeController_, performanceStateController_,
       [lowPower] {
         auto service = lowPower.lock();
         return service && service->systemLowPowerModeEnabled();
       },
       s_->eventLogStore, powerAssertions_, loginItemManager_,
       [terminal] {
         if (auto service = terminal.lock()) service->sessionDidEnd();
       },
       [coordinator] { return coordinator->publishHostStatusUpdate(); },
       [coordinator] { return coordinator->applyPerformanceProfileIfNeeded(); }});
}

void HostAppEnvironment::wireLockState() {
  // Read on the router's strand and the coordinator's executor: the monitor's cached copy.
  std::weak_ptr<LockStateMonitoring> monitor = lockStateMonitor_;
  auto provider = [monitor] {
    auto locks = monitor.lock();
    return locks ? locks->cachedState() : HostLockState::unlockedActiveSession;
  };
  sessionCoordinator_->setLockStateProvider(provider);
  inputCommandRouter_->setLockStateProvider(provider);
  sessionCoordinator_->setLockStatePublisher([monitor] {
    auto locks = monitor.lock();
    return locks ? locks->lockState().subscribe() : Broadcaster<HostLockState>::Subscription{};
  });
}

void HostAppEnvironment::startSleepWakeObservation() {
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  const auto main = s_->mainExecutor->executor();
  sleepWakeObserver_->start(
      main,
      [weak]() -> asio::awaitable<void> {
        if (auto self = weak.lock()) co_await self->handleWillSleep();
      },
      [weak, main] {
        asio::co_spawn(
            main,
            [weak]() -> asio::awaitable<void> {
              if (auto self = weak.lock()) co_await self->handleDidWake();
            },
            asio::detached);
      });
}

void HostAppEnvironment::startPathMonitor() {
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  pathMonitor_->start(asio::make_strand(s_->backgroundPool->executor()), [weak](NetworkPath path) {
    if (auto self = weak.lock()) self->handleNetworkPath(path);
  });
}

void HostAppEnvironment::bindStreamingAssertion() {
  auto loop = [](std::weak_ptr<HostAppEnvironment> weak,
                 Observable<SessionPhase>::Subscription phases) -> asio::awaitable<void> {
    for (;;) {
      auto phase = co_await phases.next();
      if (!phase) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      if (*phase == SessionPhase::streaming) {
        self->acquireStreamingAssertion();
      } else {
        self->streamingAssertion_.reset();
      }
    }
  };
  subscriptions_.push_back(
      SessionTask::start(s_->mainExecutor->executor(),
                         loop(weak_from_this(), sessionCoordinator_->phaseUpdates()), "streaming"));
}

void HostAppEnvironment::acquireStreamingAssertion() {
  if (!streamingAssertion_)
    streamingAssertion_ = powerAssertions_->preventIdleDisplaySleep(kStreamingAssertionName);
}

void HostAppEnvironment::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  sleepWakeObserver_->stop();
  pathMonitor_->cancel();
  lockStateMonitor_->stop();
  fileTransferManager_->shutdown();
  auto stop = [](HostAppEnvironment* self) -> asio::awaitable<void> {
    // On the core thread, where the bridge reads its folder watch: closed from here, the watch's
    // next read would start on a descriptor gone under it.
    if (self->widgetBridge_) self->widgetBridge_->stop();
    co_await self->sessionCoordinator_->stopSession();
    co_await self->discoveryAdvertiserViewModel_->stopAdvertising();
    self->performanceMonitoring_->cancel();
    for (auto& task : self->subscriptions_) task->cancel();
    self->streamingAssertion_.reset();
    self->settingsOperations_->releaseKeepAwakeAssertion();
  };
  try {
    s_->mainExecutor->spawn(stop(this)).get();
  } catch (const std::exception& e) {
    Logger("com.quellbrook.host", "Environment").error("Shutdown: %s", e.what());
  }
  // The shell, if one runs, is hung up and reaped before its worker stops.
  terminalService_->shutdown();
  s_->terminalPool->stop();
  s_->backgroundPool->stop();
  s_->filePool->stop();
  s_->networkPool->stop();
  s_->injectionPool->stop();
  s_->enginePool->stop();
  s_->mainExecutor->stop();
  // With every thread stopped, what is still queued goes while every context still exists: a
  // coroutine left on main may hold the session coordinator, whose listeners belong to the network
  // pool, which is destroyed before main.
  s_->mainExecutor->destroyQueuedHandlers();
  for (IoPool* pool : {s_->networkPool.get(), s_->filePool.get(), s_->enginePool.get(),
                       s_->injectionPool.get(), s_->terminalPool.get(), s_->backgroundPool.get()})
    pool->destroyQueuedHandlers();
}

void HostAppEnvironment::launch() {
  s_->mainExecutor->spawn(startHosting()).get();
}

MainExecutor& HostAppEnvironment::mainExecutor() {
  return *s_->mainExecutor;
}
const std::shared_ptr<TimerSource>& HostAppEnvironment::timers() const {
  return s_->timers;
}
const std::shared_ptr<InMemoryEventLogStore>& HostAppEnvironment::eventLogStore() const {
  return s_->eventLogStore;
}
const std::shared_ptr<PersistentTrustedPeerStore>& HostAppEnvironment::trustedPeerStore() const {
  return s_->trustedPeerStore;
}
const std::shared_ptr<PeerTrustGate>& HostAppEnvironment::peerTrustGate() const {
  return s_->peerTrustGate;
}
const TovrickRuntimePolicy& HostAppEnvironment::runtimePolicy() const {
  return s_->runtimePolicy;
}
const std::shared_ptr<SessionRecordingService>& HostAppEnvironment::recordingService() const {
  return s_->recordingService;
}
const std::shared_ptr<WebRTCSessionManager>& HostAppEnvironment::webRTCSessionManager() const {
  return s_->webRTCSessionManager;
}
const std::shared_ptr<InputInjectionServiceProtocol>& HostAppEnvironment::inputInjectionService()
    const {
  return s_->inputInjectionService;
}
const std::shared_ptr<ScreenCaptureEngine>& HostAppEnvironment::captureEngine() const {
  return s_->captureEngine;
}
const std::shared_ptr<LibavVideoEncoder>& HostAppEnvironment::encoderPipeline() const {
  return s_->encoderPipeline;
}
asio::any_io_executor HostAppEnvironment::backgroundExecutor() const {
  return s_->backgroundPool->executor();
}
const TailscaleLookup& HostAppEnvironment::tailscaleLookup() const {
  return s_->options.tailscaleLookup;
}

}  // namespace norvane
