#include "host_app/shell/host_app_environment.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "capture_engine/linux/randr_display_layout_provider.h"
#include "host_app/linux/display_sleep_inhibitor.h"
#include "host_app/linux/logind_power_manager.h"
#include "host_app/linux/network_interfaces.h"
#include "host_app/linux/power_profiles_low_power_source.h"
#include "host_app/linux/rtnetlink_path_monitor.h"
#include "host_app/linux/sysfs_thermal_state_source.h"
#include "host_app/linux/system_power_assertions.h"
#include "host_app/linux/xdg_autostart_login_item.h"
#include "host_app/services/host_wake_readiness.h"
#include "host_app/services/tailscale_connection_info.h"
#include "host_app/shell/remote_unlock_handler.h"
#include "host_widget_shared/host_widget_constants.h"
#include "input_control/host_input_injection_service.h"
#include "input_control/linux/xtest_input_bridge.h"
#include "json/utf8.h"
#include "permissions/linux/x11_permission_platform.h"
#include "shared_models/peer_visible_texts.h"
#include "shared_utilities/quellbrook_constants.h"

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
  std::optional<int> shareableDisplayCount() override { return platform_->shareableDisplayCount(); }
  void requestScreenCaptureAccess() override { platform_->requestScreenCaptureAccess(); }
  void requestAccessibilityTrust() override { platform_->requestAccessibilityTrust(); }
  void activateApplication() override { platform_->activateApplication(); }
  void openURL(const std::string& url) override { platform_->openURL(url); }

 private:
  std::shared_ptr<PermissionPlatform> platform_;
  std::atomic<bool> inputAvailable_{false};
};

// Without a home folder there is nowhere to autostart from: the item reads as off.
class UnavailableLoginItem final : public LoginItemManaging {
 public:
  void setEnabled(bool) override {
    throw std::runtime_error("no home folder is known, so there is no autostart folder");
  }
  Status status() const override { return Status::notRegistered; }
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
  Services s;
  s.mainExecutor = std::make_unique<MainExecutor>();
  s.backgroundPool = std::make_unique<IoPool>(1, "norvane-background");
  s.filePool = std::make_unique<IoPool>(1, "norvane-files");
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
      std::make_shared<InputProbeRecordingPlatform>(std::make_shared<X11PermissionPlatform>());
  PermissionServiceContext permissionContext;
  permissionContext.platform = permissionPlatform;
  permissionContext.timers = s.timers.get();
  permissionContext.mainExecutor = s.mainExecutor->executor();
  permissionContext.backgroundExecutor = s.enginePool->executor();
  permissionContext.helpDirectory = X11PermissionPlatform::defaultHelpDirectory();
  s.permissionService =
      std::make_shared<TovrickPermissionService>(s.runtimePolicy, permissionContext);

  s.displayLayoutProvider = std::make_shared<RandrDisplayLayoutProvider>();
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
        std::make_shared<XTestInputBridge>(),
        [permissionPlatform] { return permissionPlatform->inputAvailable(); },
        [layouts]() -> asio::awaitable<DisplayLayout> {
          co_return layouts->latestDisplayLayout();
        });
  }

  // The hardware encoder probe may take a moment: done now, not on the main executor mid-offer.
  HostSessionCoordinator::hostCapabilityFlags();

  s.signalingService =
      BonjourSignalingService::create(network, {.identityService = s.signingIdentity});
  s.peerConnectionProvider =
      std::make_shared<LANPeerConnectionProvider>(network, QuellbrookConstants::defaultDataPort);
  s.webRTCSessionManager = WebRTCSessionManager::create(s.peerConnectionProvider,
                                                        WebRTCConfiguration::lanDefault, network);
  s.trustedPeerStore = std::make_shared<PersistentTrustedPeerStore>(paths.dataDirectory);
  s.peerTrustGate = std::make_shared<PeerTrustGate>(s.trustedPeerStore);
  s.discoveryAdvertiser = BonjourHostDiscoveryAdvertiser::create();
  s.options = std::move(options);

  std::shared_ptr<HostAppEnvironment> environment(new HostAppEnvironment(std::move(s)));
  environment->wire();
  shared = environment;
  return environment;
}

HostAppEnvironment::HostAppEnvironment(Services built)
    : s_(std::move(built)), hostIdentity_(s_.hostIdentity) {
  const auto main = s_.mainExecutor->executor();
  settings_ = std::make_shared<HostSettingsStore>(s_.options.configDirectory);
  widgetStore_ = std::make_shared<HostWidgetStore>(s_.options.widgetDirectory);

  // The fingerprint every object below carries is the signing identity's.
  const std::string signingFingerprint = s_.signingIdentity->fingerprint();
  if (!signingFingerprint.empty() && signingFingerprint != hostIdentity_.publicKeyFingerprint) {
    Logger("com.quellbrook.host", "Identity")
        .error(
            "Host identity fingerprint mismatch detected; canonicalizing advertised fingerprint "
            "from signaling identity");
    hostIdentity_.publicKeyFingerprint = signingFingerprint;
  }

  const bool viewOnly = s_.runtimePolicy.isSandboxedDistribution ||
                        settings_->string(HostSettingsStore::kSessionModeKey) ==
                            std::optional<std::string>("viewOnly");
  const bool storedLowPower =
      settings_->boolean(HostSettingsStore::kLowPowerModeKey).value_or(false);

  sessionModeController_ = std::make_shared<HostSessionModeController>(
      viewOnly ? SessionControlMode::viewOnly : SessionControlMode::fullControl);
  thermalMonitor_ =
      ThermalMonitorService::create(std::make_shared<SysfsThermalStateSource>(), main);
  lowPowerModeService_ =
      LowPowerModeService::create(std::make_shared<PowerProfilesLowPowerSource>(), main);
  performanceStateController_ = std::make_shared<HostPerformanceStateController>(
      AppThermalState::nominal, storedLowPower, SessionPerformancePolicyService{},
      s_.options.preferredPresetProvider ? s_.options.preferredPresetProvider
                                         : HostPerformanceStateController::defaultPreferredPreset);
  fileTransferSettings_ = std::make_shared<HostFileTransferSettingsStore>(
      settings_, !s_.runtimePolicy.isSandboxedDistribution);
  fileTransferStore_ = HostFileTransferStore::create(main);
  std::weak_ptr<HostFileTransferSettingsStore> weakTransferSettings = fileTransferSettings_;
  fileTransferManager_ = HostFileTransferManager::create(
      [weakTransferSettings] {
        auto settings = weakTransferSettings.lock();
        return settings ? settings->snapshot() : HostFileTransferSettingsSnapshot{};
      },
      fileTransferStore_, HostFileTransferManager::Configuration{}, main,
      asio::make_strand(s_.filePool->executor()), s_.timers, [] { return Date::now(); });
  outgoingFileTransferController_ =
      std::make_shared<HostOutgoingFileTransferController>(s_.webRTCSessionManager, hostIdentity_);
  audioPipeline_ = std::make_shared<HostAudioCapturePipeline>();
  terminalService_ = HostTerminalService::create(s_.terminalPool->executor());
  clipboard_ =
      s_.options.clipboard ? s_.options.clipboard : std::make_shared<X11ClipboardService>();
  manualLowPowerModeEnabled_.set(storedLowPower);
  terminalModeEnabled_.set(settings_->boolean(HostSettingsStore::kTerminalModeKey).value_or(false));
  keepAwakeEnabled_.set(settings_->boolean(HostSettingsStore::kKeepAwakeKey).value_or(false));

  permissionsViewModel_ =
      std::make_shared<HostPermissionsViewModel>(settings_, s_.permissionService, s_.eventLogStore);
  streamingCoordinator_ = HostStreamingCoordinator::create(
      s_.encoderPipeline, s_.webRTCSessionManager, s_.eventLogStore, main, s_.timers);
  auto modeController = sessionModeController_;
  inputCommandRouter_ = HostInputCommandRouter::create(
      s_.inputInjectionService, s_.webRTCSessionManager, s_.eventLogStore,
      [modeController] { return modeController->currentMode(); },
      HostInputCommandRouter::Environment{s_.networkPool->executor(), s_.timers.get(),
                                          [] { return Date::now(); },
                                          s_.injectionPool->executor()});
  auto wakeTools = s_.options.wakeReadinessTools;
  if (!wakeTools.interfaceName) wakeTools.interfaceName = [] { return primaryMACInterface(); };
  auto wakeDetector = std::make_shared<HostWakeReadinessDetector>(std::move(wakeTools));
  discoveryAdvertiserViewModel_ = std::make_shared<DiscoveryAdvertiserViewModel>(
      hostIdentity_, s_.discoveryAdvertiser,
      DiscoveryAdvertiserViewModelDependencies{
          main, s_.backgroundPool->executor(), [wakeDetector] { return wakeDetector->detect(); },
          [] { return primaryMACAddress(); }, isArm64Machine()});

  HostSessionCoordinatorServices services;
  services.hostIdentity = hostIdentity_;
  services.captureEngine = s_.captureEngine;
  services.encoderPipeline = s_.encoderPipeline;
  services.displayLayoutProvider = s_.displayLayoutProvider;
  services.permissionService = s_.permissionService;
  services.webRTCSessionManager = s_.webRTCSessionManager;
  services.peerTrustGate = s_.peerTrustGate;
  services.streamingCoordinator = streamingCoordinator_;
  services.inputCommandRouter = inputCommandRouter_;
  services.eventLogStore = s_.eventLogStore;
  services.signalingService = s_.signalingService;
  services.sessionModeController = sessionModeController_;
  services.performanceStateController = performanceStateController_;
  std::weak_ptr<DiscoveryAdvertiserViewModel> weakAdvertising = discoveryAdvertiserViewModel_;
  services.ensureDiscoveryAdvertising = [weakAdvertising] {
    return ensureAdvertisingWith(weakAdvertising);
  };
  services.makeSecondaryDisplayStreamer = [manager = s_.webRTCSessionManager](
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
  context.engineExecutor = s_.enginePool->executor();
  context.activityExecutor = s_.networkPool->executor();
  context.timers = s_.timers;
  sessionCoordinator_ = HostSessionCoordinator::create(std::move(services), std::move(context));
  lockStateMonitor_ = LockStateMonitor::create(main, s_.options.lockState);

  trustPrompts_ = TrustPromptController::create(main, [] { return Date::now(); });
  // Every start and stop, whoever asks, runs one at a time in the order asked.
  HostAppEnvironment* self = this;
  actionQueue_ = std::make_shared<HostActionQueue>(
      main, [self]() -> asio::awaitable<void> { co_await self->startHosting(); },
      [self]() -> asio::awaitable<void> { co_await self->stopHosting(); });

  // The system services: the real ones unless the caller brought its own. logind serves both
  // sleep and wake and the idle-sleep inhibitor.
  auto& o = s_.options;
  if (!o.powerAssertions || !o.sleepWakeObserver) logind_ = std::make_shared<LogindPowerManager>();
  powerAssertions_ =
      o.powerAssertions ? o.powerAssertions : std::make_shared<SystemPowerAssertions>(*logind_);
  sleepWakeObserver_ = o.sleepWakeObserver ? o.sleepWakeObserver : logind_;
  if (o.loginItemManager) {
    loginItemManager_ = o.loginItemManager;
  } else {
    const auto folder = XdgAutostartLoginItem::defaultFolder();
    if (folder) {
      loginItemManager_ = std::make_shared<XdgAutostartLoginItem>(*folder, o.loginItemCommand);
    } else {
      loginItemManager_ = std::make_shared<UnavailableLoginItem>();
    }
  }
  pathMonitor_ = o.pathMonitor ? o.pathMonitor : std::make_shared<RtnetlinkPathMonitor>();
}

HostAppEnvironment::~HostAppEnvironment() {
  shutdown();
}

void HostAppEnvironment::wire() {
  // Weakly: the coordinator holds the router, and the environment owns both for the life of the
  // process. The router calls each hook on its own strand; the coordinator's work runs on main.
  std::weak_ptr<HostSessionCoordinator> coordinator = sessionCoordinator_;
  const auto main = s_.mainExecutor->executor();
  sessionCoordinator_->setAudioPipeline(audioPipeline_);
  // Features register their handlers here, once; the router admits each message first.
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
  wireFileTransferAndClipboard();
  wireTerminal();
  if (!s_.runtimePolicy.isSandboxedDistribution) {
    // Read at every request: absent or not a flag counts as enabled.
    auto settings = settings_;
    inputCommandRouter_->setRemoteUnlockEnabled([settings] {
      return settings->boolean(HostSettingsStore::kRemoteUnlockKey).value_or(true);
    });
    auto unlock = std::make_shared<RemoteUnlockHandler>(s_.inputInjectionService, s_.eventLogStore,
                                                        s_.timers);
    inputCommandRouter_->handle(
        control_routes::unlockPassword,
        [unlock](const UnlockPasswordMessage& message) { return (*unlock)(message.password); });
  }

  // The gate asks from the coordinator's offer step, which runs on main like the prompt.
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  s_.peerTrustGate->setApprovalHandler([weak](Uuid peerID, std::string displayName,
                                              std::string fingerprint) -> asio::awaitable<bool> {
    auto self = weak.lock();
    if (!self) co_return false;
    co_return co_await self->presentTrustPrompt(peerID, std::move(displayName),
                                                std::move(fingerprint));
  });

  bindPerformanceMonitoring();
  refreshStartAtLoginState();
  wireLockState();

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
  bindStreamingAssertion();
  if (keepAwakeEnabled_.get()) acquireKeepAwakeAssertion();
  lockStateMonitor_->startMonitoring();
  pathMonitor_->start(asio::make_strand(s_.backgroundPool->executor()), [weak](NetworkPath path) {
    if (auto self = weak.lock()) self->handleNetworkPath(path);
  });
}

void HostAppEnvironment::wireFileTransferAndClipboard() {
  const auto main = s_.mainExecutor->executor();
  // The router does not wait for a transfer: an offer waiting for the user's approval would hold
  // every later envelope (input, clipboard, other transfers' chunks). The manager takes the
  // messages in arrival order on its own executor; the outgoing tracker sees each one after it, on
  // main.
  std::weak_ptr<HostFileTransferManager> manager = fileTransferManager_;
  auto outgoing = outgoingFileTransferController_;
  std::shared_ptr<WebRTCSessionManaging> sessions = s_.webRTCSessionManager;
  inputCommandRouter_->handle(
      control_routes::fileTransfer,
      [manager, outgoing, sessions,
       main](const FileTransferMessage& message) -> asio::awaitable<void> {
        auto transfers = manager.lock();
        if (!transfers) co_return;
        transfers->enqueue(message,
                           [sessions](DataChannelEnvelope envelope) -> asio::awaitable<void> {
                             try {
                               sessions->sendDataMessage(envelope);
                             } catch (const std::exception&) {
                               // A reply that cannot be sent is dropped: the client's own time-outs
                               // take over.
                             }
                             co_return;
                           });
        asio::co_spawn(main, outgoing->handleRemoteMessage(message), asio::detached);
        co_return;
      });

  auto clipboard = clipboard_;
  inputCommandRouter_->handle(
      control_routes::clipboardSync,
      [clipboard](const ClipboardSyncMessage& message) -> asio::awaitable<void> {
        clipboard->writeText(message.text());
        co_return;
      });
  // Reading waits on whichever application owns the selection: off the router and main, and one
  // at a time (a request while one is being read is dropped).
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  const auto background = s_.backgroundPool->executor();
  inputCommandRouter_->handle(
      control_routes::clipboardRequest,
      [weak, clipboard, background](const ClipboardRequestMessage&) -> asio::awaitable<void> {
        auto environment = weak.lock();
        if (!environment || environment->clipboardReadInFlight_.exchange(true)) co_return;
        asio::post(background, [weak, clipboard] {
          auto text = clipboard->readText();
          auto reader = weak.lock();
          if (!reader) return;
          reader->clipboardReadInFlight_ = false;
          if (!text || text->empty()) return;
          asio::post(reader->s_.mainExecutor->executor(),
                     [weak, text = std::move(*text)]() mutable {
                       if (auto sender = weak.lock()) sender->sendClipboardReply(std::move(text));
                     });
        });
        co_return;
      });
}

void HostAppEnvironment::sendClipboardReply(std::string text) {
  const auto sessionID = sessionCoordinator_->activeSessionID();
  if (!sessionID) return;
  try {
    s_.webRTCSessionManager->sendDataMessage(
        DataChannelEnvelope::clipboardSync(ClipboardSyncMessage(*sessionID, text, "host")));
  } catch (const std::exception&) {
    // Dropped like every reply the client can ask for again.
  }
}

void HostAppEnvironment::appendEventLater(EventSeverity severity, std::string category,
                                          std::string message,
                                          std::function<asio::awaitable<void>()> then) {
  auto log = s_.eventLogStore;
  asio::co_spawn(
      s_.mainExecutor->executor(),
      [log, severity, category = std::move(category), message = std::move(message),
       then = std::move(then)]() -> asio::awaitable<void> {
        log->append(EventLogItem::make(severity, category, message));
        if (then) co_await then();
      },
      asio::detached);
}

void HostAppEnvironment::bindPerformanceMonitoring() {
  auto thermalLoop = [](std::weak_ptr<HostAppEnvironment> weak,
                        Observable<AppThermalState>::Subscription states) -> asio::awaitable<void> {
    for (;;) {
      auto state = co_await states.next();
      if (!state) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      self->performanceStateController_->setThermalState(*state);
      self->performanceStateController_->recomputeProfile();
      const bool severe = *state == AppThermalState::serious || *state == AppThermalState::critical;
      self->s_.eventLogStore->append(
          EventLogItem::make(severe ? EventSeverity::warning : EventSeverity::info, "Thermal",
                             "Thermal state changed to " + std::string(rawValue(*state))));
      co_await self->sessionCoordinator_->applyPerformanceProfileIfNeeded();
      co_await self->sessionCoordinator_->publishHostStatusUpdate();
    }
  };
  auto powerLoop = [](std::weak_ptr<HostAppEnvironment> weak,
                      Observable<bool>::Subscription values) -> asio::awaitable<void> {
    for (;;) {
      auto enabled = co_await values.next();
      if (!enabled) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      self->performanceStateController_->setLowPowerModeEnabled(
          *enabled || self->manualLowPowerModeEnabled_.get());
      self->performanceStateController_->recomputeProfile();
      self->s_.eventLogStore->append(EventLogItem::make(
          EventSeverity::info, "Power",
          std::string("System low-power mode ") + (*enabled ? "enabled" : "disabled")));
      co_await self->sessionCoordinator_->applyPerformanceProfileIfNeeded();
      co_await self->sessionCoordinator_->publishHostStatusUpdate();
    }
  };
  const auto main = s_.mainExecutor->executor();
  subscriptions_.push_back(SessionTask::start(
      main, thermalLoop(weak_from_this(), thermalMonitor_->thermalStateUpdates()), "thermal"));
  subscriptions_.push_back(SessionTask::start(
      main, powerLoop(weak_from_this(), lowPowerModeService_->systemLowPowerModeUpdates()),
      "low power mode"));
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
      SessionTask::start(s_.mainExecutor->executor(),
                         loop(weak_from_this(), sessionCoordinator_->phaseUpdates()), "streaming"));
}

void HostAppEnvironment::acquireStreamingAssertion() {
  if (!streamingAssertion_)
    streamingAssertion_ = powerAssertions_->preventIdleDisplaySleep(kStreamingAssertionName);
}

void HostAppEnvironment::acquireKeepAwakeAssertion() {
  if (!keepAwakeAssertion_)
    keepAwakeAssertion_ = powerAssertions_->preventIdleSystemSleep(kKeepAwakeAssertionName);
}

void HostAppEnvironment::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (widgetBridge_) widgetBridge_->stop();
  sleepWakeObserver_->stop();
  pathMonitor_->cancel();
  lockStateMonitor_->stop();
  fileTransferManager_->shutdown();
  auto stop = [](HostAppEnvironment* self) -> asio::awaitable<void> {
    co_await self->sessionCoordinator_->stopSession();
    co_await self->discoveryAdvertiserViewModel_->stopAdvertising();
    for (auto& task : self->subscriptions_) task->cancel();
    self->streamingAssertion_.reset();
    self->keepAwakeAssertion_.reset();
  };
  try {
    s_.mainExecutor->spawn(stop(this)).get();
  } catch (const std::exception& e) {
    Logger("com.quellbrook.host", "Environment").error("Shutdown: %s", e.what());
  }
  // The shell, if one runs, is hung up and reaped before its worker stops.
  terminalService_->shutdown();
  s_.terminalPool->stop();
  s_.backgroundPool->stop();
  s_.filePool->stop();
  s_.networkPool->stop();
  s_.injectionPool->stop();
  s_.enginePool->stop();
  s_.mainExecutor->stop();
}

}  // namespace norvane
