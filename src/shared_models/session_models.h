/*
 * Defines plain value types that are compared field by field and coded as JSON. The macros near
 * the end list enumerators and fields by name, so a change to a declaration has to be carried over
 * to its list. Defaults describe a session that is idle and a permission not yet looked at.
 */
#pragma once

// Session-level vocabulary: quality presets, connection states, the session record and the
// privacy permissions the host needs.

#include <optional>
#include <string>

#include "json/json.h"

namespace norvane {

// Declaration order is rising quality: the lower of two presets is the earlier one.
enum class StreamQualityPreset { performance, balanced, quality, ultra };

// The lower quality of the two.
inline StreamQualityPreset lowerPreset(StreamQualityPreset a, StreamQualityPreset b) {
  // Compares positions, so reordering the enumerators would change the answer: performance (0)
  // against quality (2) gives performance.
  return static_cast<int>(a) <= static_cast<int>(b) ? a : b;
}

// Not interchangeable with SessionLifecycleState: signaling comes before connecting here and after
// it there, so a numeric cast between the two would give wrong states.
enum class ConnectionState {
  idle,
  discovering,
  signaling,
  connecting,
  connected,
  reconnecting,
  disconnected,
  failed
};

enum class PermissionKind { screenRecording, accessibility, localNetwork, microphone };

enum class PermissionAuthorizationState { unknown, notDetermined, denied, granted, restricted };

NORVANE_STRING_ENUM(StreamQualityPreset, performance, balanced, quality, ultra)
NORVANE_STRING_ENUM(ConnectionState, idle, discovering, signaling, connecting, connected,
                    reconnecting, disconnected, failed)
NORVANE_STRING_ENUM(PermissionKind, screenRecording, accessibility, localNetwork, microphone)
NORVANE_STRING_ENUM(PermissionAuthorizationState, unknown, notDetermined, denied, granted,
                    restricted)

struct PermissionState {
  PermissionKind kind = PermissionKind::screenRecording;
  PermissionAuthorizationState authorizationState = PermissionAuthorizationState::unknown;
  std::optional<Date> lastCheckedAt;

  bool operator==(const PermissionState&) const = default;
};

// Nothing here ties startedAt or endedAt to connectionState; code that changes one must keep the
// others in step.
struct SessionState {
  Uuid id;
  Uuid hostID;
  std::optional<Uuid> clientID;
  ConnectionState connectionState = ConnectionState::idle;
  std::optional<std::string> selectedDisplayID;
  StreamQualityPreset qualityPreset = StreamQualityPreset::balanced;
  std::optional<Date> startedAt;
  std::optional<Date> endedAt;

  // Compares the times and the state too, so two records of one session can differ; compare id to
  // recognise the session.
  bool operator==(const SessionState&) const = default;
};

NORVANE_JSON_RECORD(PermissionState, kind, authorizationState, lastCheckedAt)
NORVANE_JSON_RECORD(SessionState, id, hostID, clientID, connectionState, selectedDisplayID,
                    qualityPreset, startedAt, endedAt)

}  // namespace norvane
