#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "shared_models/display_layout.h"
#include "shared_models/input_command.h"
#include "shared_models/session_feature_models.h"
#include "shared_models/session_models.h"

namespace norvane {

// Payload records of the control channel for authentication, input, unlock, quality requests,
// host status and errors. Plain values; who may send them and what happens to them is the
// router's and the coordinator's business.

// Binds a new control channel to the accepted session.
struct ControlChannelAuthMessage {
  Uuid sessionID;
  std::string sessionToken;  // the session's 32-byte token as hexadecimal text

  bool operator==(const ControlChannelAuthMessage&) const = default;
};

struct InputCommandMessage {
  Uuid sessionID;
  InputCommand command;

  bool operator==(const InputCommandMessage&) const = default;
};

// A login password for unlocking the host's locked session. Never logged.
struct UnlockPasswordMessage {
  Uuid sessionID;
  std::string password;

  bool operator==(const UnlockPasswordMessage&) const = default;
};

struct QualityAdjustMessage {
  StreamQualityPreset requestedPreset = StreamQualityPreset::balanced;
  std::string reason;

  bool operator==(const QualityAdjustMessage&) const = default;
};

// The host's view of the session. The host never fills `quality` (a network grade, not a preset).
struct HostStatusMessage {
  Uuid hostID;
  ConnectionState connectionState = ConnectionState::idle;
  std::optional<Uuid> activeSessionID;
  std::optional<DisplayLayout> displayLayout;
  std::optional<std::string> selectedDisplayID;
  std::optional<SessionControlMode> sessionMode;
  std::optional<NetworkQuality> quality;
  std::optional<AppThermalState> thermalState;
  std::optional<bool> lowPowerModeEnabled;  // false is written, not left out
  std::optional<HostLockState> lockState;

  bool operator==(const HostStatusMessage&) const = default;
};

struct ErrorMessage {
  std::string code;
  std::string message;
  bool isRecoverable = false;

  bool operator==(const ErrorMessage&) const = default;
};

// A snapshot of the host's privacy permissions; no message kind carries it.
struct PermissionStatusMessage {
  std::vector<PermissionState> permissions;

  bool operator==(const PermissionStatusMessage&) const = default;
};

NORVANE_JSON_RECORD(ControlChannelAuthMessage, sessionID, sessionToken)
NORVANE_JSON_RECORD(InputCommandMessage, sessionID, command)
NORVANE_JSON_RECORD(UnlockPasswordMessage, sessionID, password)
NORVANE_JSON_RECORD(QualityAdjustMessage, requestedPreset, reason)
NORVANE_JSON_RECORD(HostStatusMessage, hostID, connectionState, activeSessionID, displayLayout,
                    selectedDisplayID, sessionMode, quality, thermalState, lowPowerModeEnabled,
                    lockState)
NORVANE_JSON_RECORD(ErrorMessage, code, message, isRecoverable)
NORVANE_JSON_RECORD(PermissionStatusMessage, permissions)

}  // namespace norvane
