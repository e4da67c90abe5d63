#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/observable.h"
#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/display_layout_provider.h"
#include "diagnostics/event_log_store.h"
#include "json/json.h"
#include "logging/logger.h"
#include "permissions/permission_service.h"
#include "shared_models/identity_models.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// What a recovery of a broken capture session would track: its state, its last failure, how often
// it ran, and the display and preset to restore. It holds the services such a recovery needs and
// does nothing itself; the session coordinator recovers sessions on its own (the capture-health
// restart and the reset for the next client), and the host builds no instance of this type.
class HostSessionRecovery {
 public:
  enum class RecoveryState { idle, recovering, recovered, failed };

  HostSessionRecovery(HostIdentity hostIdentity,
                      std::shared_ptr<CaptureEngineProtocol> captureEngine,
                      std::shared_ptr<DisplayLayoutProviding> displayLayoutProvider,
                      std::shared_ptr<PermissionServiceProtocol> permissionService,
                      std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                      std::shared_ptr<EventLogStoreProtocol> eventLogStore)
      : captureEngine(std::move(captureEngine)),
        displayLayoutProvider(std::move(displayLayoutProvider)),
        permissionService(std::move(permissionService)),
        webRTCSessionManager(std::move(webRTCSessionManager)),
        eventLogStore(std::move(eventLogStore)),
        hostIdentity(std::move(hostIdentity)) {}

  Observable<RecoveryState> recoveryState{RecoveryState::idle};
  Observable<std::optional<std::string>> lastRecoveryError{std::nullopt};
  Observable<int> recoveryCount{0};

  const std::shared_ptr<CaptureEngineProtocol> captureEngine;
  const std::shared_ptr<DisplayLayoutProviding> displayLayoutProvider;
  const std::shared_ptr<PermissionServiceProtocol> permissionService;
  const std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager;
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore;
  const HostIdentity hostIdentity;
  const Logger logger{"com.quellbrook.host", "SessionRecovery"};

  std::optional<std::string> lastKnownDisplayID;
  StreamQualityPreset lastKnownQualityPreset = StreamQualityPreset::balanced;
};

NORVANE_STRING_ENUM(HostSessionRecovery::RecoveryState, idle, recovering, recovered, failed)

}  // namespace norvane
