/*
 * Defines plain value structs for session progress, refusals and display changes, and gives each a
 * JSON form. Every struct compares field by field, and the record lines at the end list the fields
 * that travel. SessionReadyMessage nests the negotiation result, which brings its own hand-written
 * codec.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "shared_models/display_layout.h"
#include "shared_models/session_models.h"
#include "shared_protocol/signaling/capability_negotiation.h"

namespace norvane {

// Payloads of the signaling events that follow an offer. No field is validated beyond its JSON
// type: an empty permission list or a negative attempt are valid values.

struct SessionReadyMessage {
  Uuid sessionID;
  std::optional<std::string> selectedDisplayID;
  // The default, h264 with every feature off, is also a possible negotiation result, so a
  // forgotten assignment does not show.
  NegotiatedCapabilities negotiatedCapabilities;

  bool operator==(const SessionReadyMessage&) const = default;
};

struct PermissionBlockedMessage {
  Uuid sessionID;
  std::vector<PermissionState> blockedPermissions;  // always written, also when empty

  bool operator==(const PermissionBlockedMessage&) const = default;
};

struct HostBusyMessage {
  Uuid hostID;
  std::optional<Uuid> activeSessionID;
  // Absent differs from 0. NaN or infinity makes JSONEncoder throw json::EncodingError.
  std::optional<double> retryAfter;  // seconds

  bool operator==(const HostBusyMessage&) const = default;
};

struct ReconnectingMessage {
  Uuid sessionID;
  std::int64_t attempt = 0;
  std::optional<std::string> reason;

  bool operator==(const ReconnectingMessage&) const = default;
};

struct DisplayLayoutChangedMessage {
  // Optional, so a layout change can be sent without naming a session.
  std::optional<Uuid> sessionID;
  DisplayLayout layout;

  bool operator==(const DisplayLayoutChangedMessage&) const = default;
};

struct StreamRestartRequiredMessage {
  Uuid sessionID;
  std::optional<std::string> displayID;
  std::string reason;

  bool operator==(const StreamRestartRequiredMessage&) const = default;
};

// A field missing from its list would still count in operator== but be lost in a round trip.
NORVANE_JSON_RECORD(SessionReadyMessage, sessionID, selectedDisplayID, negotiatedCapabilities)
NORVANE_JSON_RECORD(PermissionBlockedMessage, sessionID, blockedPermissions)
NORVANE_JSON_RECORD(HostBusyMessage, hostID, activeSessionID, retryAfter)
NORVANE_JSON_RECORD(ReconnectingMessage, sessionID, attempt, reason)
NORVANE_JSON_RECORD(DisplayLayoutChangedMessage, sessionID, layout)
NORVANE_JSON_RECORD(StreamRestartRequiredMessage, sessionID, displayID, reason)

}  // namespace norvane
