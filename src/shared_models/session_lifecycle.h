#pragma once

// The two ends of a signaling exchange, and a client's session lifecycle: a transition table
// that refuses every pair it does not list. The host runs its own phases and does not use the
// state machine.

#include <exception>

#include "json/json.h"

namespace norvane {

enum class QuellbrookRole { host, client };
NORVANE_STRING_ENUM(QuellbrookRole, host, client)

enum class SessionLifecycleState {
  idle,
  discovering,
  connecting,
  signaling,
  awaitingPermissions,
  readyForMedia,
  streaming,
  controlling,
  reconnecting,
  disconnected,
  failed
};
NORVANE_STRING_ENUM(SessionLifecycleState, idle, discovering, connecting, signaling,
                    awaitingPermissions, readyForMedia, streaming, controlling, reconnecting,
                    disconnected, failed)

enum class SessionLifecycleEvent {
  discoveryStarted,
  hostSelected,
  signalingStarted,
  permissionsRequired,
  permissionsSatisfied,
  sessionReady,
  mediaStarted,
  controlStarted,
  controlEnded,
  reconnectRequested,
  reconnectSucceeded,
  disconnected,
  failed,
  reset
};
NORVANE_STRING_ENUM(SessionLifecycleEvent, discoveryStarted, hostSelected, signalingStarted,
                    permissionsRequired, permissionsSatisfied, sessionReady, mediaStarted,
                    controlStarted, controlEnded, reconnectRequested, reconnectSucceeded,
                    disconnected, failed, reset)

// Thrown for a pair of state and event that the table does not list. The two fields are all it
// carries; what() is one fixed text.
struct InvalidSessionTransition : std::exception {
  SessionLifecycleState from;
  SessionLifecycleEvent event;

  InvalidSessionTransition(SessionLifecycleState state, SessionLifecycleEvent refused)
      : from(state), event(refused) {}

  const char* what() const noexcept override { return "invalid session transition"; }

  bool operator==(const InvalidSessionTransition& other) const {
    return from == other.from && event == other.event;
  }
};

struct SessionStateMachine {
  // Callers read it; only apply() changes it.
  SessionLifecycleState state = SessionLifecycleState::idle;

  SessionStateMachine() = default;
  explicit SessionStateMachine(SessionLifecycleState initialState) : state(initialState) {}

  // Pure. Throws InvalidSessionTransition{from, event} for a pair the table does not list.
  static SessionLifecycleState nextState(SessionLifecycleState from, SessionLifecycleEvent event);

  // On a refused event the error reaches the caller and state keeps its value.
  void apply(SessionLifecycleEvent event) { state = nextState(state, event); }

  bool operator==(const SessionStateMachine&) const = default;
};

inline std::size_t hashValue(const SessionStateMachine& m) noexcept {
  return hashValue(m.state);
}

}  // namespace norvane
