#pragma once

#include <optional>
#include <string>

#include "json/json.h"

namespace norvane {

// Both records travel under the one kind "displaySwitch"; each side knows from its role which
// of the two a payload holds.

enum class DisplaySwitchStatus { accepted, completed, rejected, failed };
NORVANE_STRING_ENUM(DisplaySwitchStatus, accepted, completed, rejected, failed)

// Client to host: stream another display.
struct DisplaySwitchRequestMessage {
  Uuid sessionID;
  std::string targetDisplayID;  // a DisplayDescriptor id of the host's layout; not checked here
  Uuid senderDeviceID;
  Date requestedAt;

  bool operator==(const DisplaySwitchRequestMessage&) const = default;
};

// Host to client: how far the switch got. sessionID and senderDeviceID repeat the request's.
struct DisplaySwitchResultMessage {
  Uuid sessionID;
  std::string selectedDisplayID;
  Uuid senderDeviceID;
  DisplaySwitchStatus status = DisplaySwitchStatus::accepted;
  std::optional<std::string> reason;
  Date startedAt;
  Date completedAt;  // when this result was issued

  bool operator==(const DisplaySwitchResultMessage&) const = default;
};

NORVANE_JSON_RECORD(DisplaySwitchRequestMessage, sessionID, targetDisplayID, senderDeviceID,
                    requestedAt)
NORVANE_JSON_RECORD(DisplaySwitchResultMessage, sessionID, selectedDisplayID, senderDeviceID,
                    status, reason, startedAt, completedAt)

}  // namespace norvane
