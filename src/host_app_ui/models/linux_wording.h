#pragma once

// Texts the desktop application shows the local user where the original wording names another
// desktop's screens, settings or devices: what is true on this Linux desktop instead. Texts that
// go to a client or into a stored file never come from here.

namespace norvane::linux_wording {

// --- design system ---

// The agent-commands panel's intros: the commands are norvane-host's own and URLs it hands to the
// running host, not a separate tool installed from a disk image.
inline constexpr const char* kAgentCommandsSettingsIntro =
    "Use `norvane-host` from a terminal to start or check this host. A URL given to it goes to "
    "the host already running.";
inline constexpr const char* kAgentCommandsOnboardingIntro =
    "Coding agents and scripts can start and check this host from a terminal with the commands "
    "below. Approving needs the one-time code this computer shows with the request.";

// --- splash ---

// The host splash's one tagline (the original names the other desktop's machine).
inline constexpr const char* kSplashHostTagline = "Sharing this computer.";

// --- application shell ---

// --- view models and cards ---

}  // namespace norvane::linux_wording
