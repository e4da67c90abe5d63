#pragma once

#include <string>

#include "discovery/bonjour_signaling_service.h"

namespace norvane {

// What the local user reads (the status card, `--ensure`) when the host could not open its
// signaling port: which port and why, and what to do about it. Without a port or a cause, the
// error's fixed description.
std::string listenerFailureText(const SignalingError& error);

// `text` (a listenerFailureText) for a reader at a terminal, who has no Restart button: it names
// the command that restarts the running host instead. Any other text comes back as it is.
std::string listenerFailureTextForTerminal(std::string text);

}  // namespace norvane
