#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/timer_source.h"
#include "capture_engine/screen_capture_engine.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "discovery/bonjour_host_discovery_advertiser.h"
#include "discovery/bonjour_signaling_service.h"
#include "encode_engine/encoder_capture_frame_bridge.h"
#include "encode_engine/libav_video_encoder.h"
#include "host_app/audio/host_audio_capture_pipeline.h"
#include "host_app/router/host_input_command_router.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/host_session_mode_controller.h"
#include "host_app/session/performance_monitors.h"
#include "host_app/session/session_task.h"
#include "host_app/shell/host_advertising_controller.h"
#include "host_app/shell/host_settings_store.h"
#include "host_app/streaming/host_streaming_coordinator.h"
#include "input_control/input_injection_service.h"
#include "permissions/crypto_identity_service.h"
#include "permissions/peer_trust_gate.h"
#include "permissions/permission_service.h"
#include "permissions/runtime_policy.h"
#include "transport/lan_peer_connection.h"
#include "transport/webrtc_session_manager.h"

namespace norvane {

// What the composition root can be given; the host itself passes nothing. Tools and tests point
// the files at private folders; empty values take the XDG defaults.
struct HostAppEnvironmentOptions {
  std::optional<std::filesystem::path> dataDirectory;    // signing key and trusted peers
  std::optional<std::filesystem::path> configDirectory;  // settings
  // The preset asked for when no session has chosen one (the host's own: "balanced").
  HostPerformanceStateController::PresetProvider preferredPresetProvider;
};

// The host's composition root without a user interface: builds every service of the host once,
// in the specified order, owns them for the life of the process and wires their callbacks. The
// GUI, when it exists, observes and drives this same object. Services that are not built on
// this host yet (file transfer, terminal, lock monitor, recording) join as they land.
class HostAppEnvironment : public std::enable_shared_from_this<HostAppEnvironment> {
 public:
  // Builds every service and the environment, and records it as `shared`. Starts nothing but
  // the observers of the wiring (no listener, no advertisement, no capture).
  static std::shared_ptr<HostAppEnvironment> placeholder(HostAppEnvironmentOptions options = {});
  static std::weak_ptr<HostAppEnvironment> shared;

  ~HostAppEnvironment();
  HostAppEnvironment(const HostAppEnvironment&) = delete;
  HostAppEnvironment& operator=(const HostAppEnvironment&) = delete;

  // What the application delegate does once launching has finished: start the Bonjour
  // advertisement and the session coordinator (which opens the signaling listeners). Blocks
  // until both have started.
  void launch();
  // Stops the session service and the advertisement, then the executors. Blocks.
  void shutdown();

  // The host's display name from the machine's host name, ill-formed UTF-8 replaced by U+FFFD.
  static std::string currentHostDisplayName();

  const HostIdentity& hostIdentity() const { return hostIdentity_; }
  MainExecutor& mainExecutor() { return *s_.mainExecutor; }
  const std::shared_ptr<HostSessionCoordinator>& sessionCoordinator() const {
    return sessionCoordinator_;
  }
  const std::shared_ptr<InMemoryEventLogStore>& eventLogStore() const { return s_.eventLogStore; }
  const std::shared_ptr<PersistentTrustedPeerStore>& trustedPeerStore() const {
    return s_.trustedPeerStore;
  }
  const std::shared_ptr<HostPerformanceStateController>& performanceStateController() const {
    return performanceStateController_;
  }
  const std::shared_ptr<HostAdvertisingController>& advertising() const { return advertising_; }

 private:
  struct Services;
  explicit HostAppEnvironment(Services services);
  void wire();
  void bindPerformanceMonitoring();

  // What the factory builds, in its order. Threads first: the main executor (coordinators), a
  // network pool, one worker for blocking engine calls and one that injects input outlive every
  // service that posts to them.
  struct Services {
    std::unique_ptr<MainExecutor> mainExecutor;
    std::unique_ptr<IoPool> networkPool;
    std::unique_ptr<IoPool> enginePool;
    std::unique_ptr<IoPool> injectionPool;
    std::shared_ptr<TimerSource> timers;
    HostIdentity hostIdentity;
    std::shared_ptr<CryptoIdentityService> signingIdentity;
    std::shared_ptr<InMemoryEventLogStore> eventLogStore;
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
    std::optional<std::filesystem::path> configDirectory;
    HostPerformanceStateController::PresetProvider preferredPresetProvider;
  };
  Services s_;
  HostIdentity hostIdentity_;  // the factory's, with the signing identity's fingerprint
  std::shared_ptr<HostSettingsStore> settings_;

  std::shared_ptr<HostSessionModeController> sessionModeController_;
  std::shared_ptr<ThermalMonitorService> thermalMonitor_;
  std::shared_ptr<LowPowerModeService> lowPowerModeService_;
  std::shared_ptr<HostPerformanceStateController> performanceStateController_;
  std::shared_ptr<HostAudioCapturePipeline> audioPipeline_;
  std::shared_ptr<HostStreamingCoordinator> streamingCoordinator_;
  std::shared_ptr<HostInputCommandRouter> inputCommandRouter_;
  std::shared_ptr<HostAdvertisingController> advertising_;
  std::shared_ptr<HostSessionCoordinator> sessionCoordinator_;

  bool manualLowPowerModeEnabled_ = false;
  std::vector<std::shared_ptr<SessionTask>> subscriptions_;
  bool shutDown_ = false;
};

}  // namespace norvane
