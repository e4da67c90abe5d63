#pragma once

#include "json/json.h"

namespace norvane {

// Where the host's remote session stands; the session coordinator moves it.
enum class SessionPhase {
  idle,
  advertising,
  awaitingClient,
  signalingConnected,
  trustPending,
  negotiating,
  pipelineStarting,
  streaming,
  error
};

NORVANE_STRING_ENUM(SessionPhase, idle, advertising, awaitingClient, signalingConnected,
                    trustPending, negotiating, pipelineStarting, streaming, error)

}  // namespace norvane
