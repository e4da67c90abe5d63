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

// The tray panel's captions name this computer where the original names the machine's make.
inline constexpr const char* kTrayReadyCaption =
    "Advertising this computer and waiting for a trusted device.";
inline constexpr const char* kTrayLiveCaption =
    "A trusted client is actively connected to this computer.";

// --- view models and cards ---

// The wake-readiness card. Linux has no "Wake for network access" switch: wake-on-LAN is a
// setting of the network interface, read and changed with ethtool, and there is no sleep proxy
// standing in for a sleeping machine. The enabling command asks for an administrator's approval
// through pkexec; where it cannot run (the sandboxed build) the user runs ethtool as root.
inline constexpr const char* kWakeCardSubtitle =
    "Let a paired client Mac wake this computer from sleep.";
inline constexpr const char* kWakeGuidanceEnabled =
    "This computer\u2019s network interface is set to wake on LAN (magic packet).";
inline constexpr const char* kWakeGuidanceManualLeadIn =
    "Turn on Wake-on-LAN for the network interface as root: ethtool -s <interface> wol g. ";
inline constexpr const char* kWakeGuidanceOffLeadIn =
    "Wake-on-LAN is off for the network interface, so a paired client Mac can\u2019t wake this "
    "computer from sleep. Turn it on below. ";
inline constexpr const char* kWakeGuidanceNetworkNote =
    "Most computers wake this way only over wired Ethernet, from a packet sent on the same local "
    "network.";

// --- paired devices and diagnostics pages ---

// The original names the other desktop's machine.
inline constexpr const char* kPairedDevicesSubtitle =
    "Devices that have been approved to control this computer remotely.";
inline constexpr const char* kPairedDevicesRevokeMessage =
    "This device will no longer be able to control this computer without re-approval.";
inline constexpr const char* kPairedDevicesClearMessage =
    "This will remove all trusted and revoked devices from this computer.";
// Video is encoded with FFmpeg's libavcodec (VA-API, NVENC or libx264/libx265), not the other
// platform's hardware framework.
inline constexpr const char* kDiagnosticsEncoderSubtitle =
    "FFmpeg (libavcodec) encoder health, codec, and output statistics.";
// The exported log is offered through the file manager here, not a share menu.
inline constexpr const char* kDiagnosticsRevealExport = "Show in File Manager";
inline constexpr const char* kDiagnosticsCopyExportPath = "Copy Path";

}  // namespace norvane::linux_wording
