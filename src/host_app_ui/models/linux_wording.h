#pragma once

// Texts the desktop application shows the local user where the original wording names another
// desktop's screens, settings or devices: what is true on this Linux desktop instead. Texts that
// go to a client or into a stored file never come from here.

#include "permissions/friendly_permission_status.h"

namespace norvane::linux_wording {

// --- design system ---

// The agent-commands panel's intros: the commands are norvane-host's own and URLs it hands to the
// running host, not a separate tool installed from a disk image.
inline constexpr const char* kAgentCommandsSettingsIntro =
    "Use `norvane-host` from a terminal to start or check this host. A URL given to it goes to "
    "the host already running. For `<code>`, copy the one-time code shown with the pairing "
    "request in this window.";
inline constexpr const char* kAgentCommandsOnboardingIntro =
    "Coding agents and scripts can start and check this host from a terminal with the commands "
    "below. Approving needs the one-time code shown with the pairing request in this window.";

// --- splash ---

// The host splash's one tagline (the original names the other desktop's machine), while the host
// shares this computer, and while it does not (stopped, failed, or blocked by a permission).
inline constexpr const char* kSplashHostTagline = "Sharing this computer.";
inline constexpr const char* kSplashHostNotSharingTagline = "Not sharing this computer.";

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

// --- settings page, setup guide and widget help ---

// Keep-awake takes a logind idle-sleep inhibitor; Wi-Fi rarely carries a wake-on-LAN packet.
inline constexpr const char* kKeepAwakeTitle = "Keep This Computer Awake & Reachable";
inline constexpr const char* kKeepAwakeCaption =
    "Stops this computer from sleeping when idle so it stays connectable. Recommended on Wi-Fi, "
    "where a sleeping computer can't be woken remotely. The display can still sleep; best when "
    "plugged in.";
inline constexpr const char* kTerminalModeCaption =
    "When on, your paired client can open an interactive shell on this computer and run any "
    "command you could run in a terminal. Turn off if you don't need it \u2014 turning off "
    "mid-session kills the active shell.";
// Remote unlock types the password into the locked session's screen locker, not a login window.
inline constexpr const char* kRemoteUnlockCaption =
    "When on, a paired client can type your login password to unlock this computer's lock "
    "screen (rate-limited, never logged). Turn off if you never want the lock screen unlocked "
    "remotely.";

// The guide. What the host needs is named as everywhere on this computer: display access from the
// X server and its XTest input; the fix button opens the host's help pages for them (there is no
// settings pane to open).
inline constexpr const char* kGuideOpenPermissionHelp = "Open Help";
inline constexpr const char* kGuideApprovePermissionsDetail =
    "Make sure the host has Display access (X server) to read your X display, and XTest input to "
    "send your client's keyboard and pointer.";
inline constexpr const char* kGuideKeepRunningDetail =
    "Keep the host open or in the tray so discovery stays available.";
inline constexpr const char* kGuideLocalApprovalDetail =
    "New clients always require manual approval on this computer before access is granted.";
inline constexpr const char* kGuideSandboxNote =
    "This sandboxed build is limited to View Only because keyboard and pointer injection are "
    "unavailable.";
inline constexpr const char* kGuideAuthorizedUseDetail =
    "Use this host only on computers you own or are explicitly authorized to manage.";
inline constexpr const char* kGuidePermissionDependentDetail =
    "Remote features depend on access to the X display and its XTEST extension and may be "
    "limited by system updates or a sandbox.";
inline constexpr const char* kGuideTailscaleInstallDetail =
    "Set up Tailscale on this computer and on the client.";

// No desktop widget ships for this desktop: the tray panel starts, stops and restarts the host,
// and a widget of the user's own can read the status file the host keeps and leave an action in
// the action file beside it, which the host carries out (or hand it the action URLs the agent
// commands name). The guide's card and the help popover share the steps.
inline constexpr const char* kWidgetCardIntro =
    "Control the host without opening this window: from the tray icon, or from a desktop widget "
    "of your own. Here's what a medium widget could look like:";
inline constexpr const char* kWidgetTrayStepTitle = "Click the tray icon";
inline constexpr const char* kWidgetTrayStepDetail =
    "Its panel starts, stops, and restarts the host and shows its address.";
inline constexpr const char* kWidgetOwnStepTitle = "Or add a widget of your own";
inline constexpr const char* kWidgetOwnStepDetail =
    "No widget ships for this desktop; yours reads the host's status from "
    "~/.local/share/Orlendo/host.widget.snapshot.json (under $XDG_DATA_HOME when set).";
inline constexpr const char* kWidgetButtonsStepTitle = "Wire its buttons";
inline constexpr const char* kWidgetButtonsStepDetail =
    "Have them write start, stop, or restart (no newline) to host.widget.pendingAction.json "
    "beside it; the host carries it out. Or run norvane-host 'orlendo://action/start'.";
inline constexpr const char* kWidgetStatusStepTitle = "Read the state anytime";
inline constexpr const char* kWidgetStatusStepDetail =
    "The host rewrites the file a moment after each change: its state, address and any pending "
    "request.";
inline constexpr const char* kWidgetCardNote =
    "How to use: the tray panel's buttons start, stop, and restart this host directly. The host "
    "keeps running in the tray \u2014 reopen this window anytime from the tray icon \u2192 Open "
    "Dashboard.";

// --- root view ---

// The incoming-file alert's lead-in, before the folder; the original names the other desktop's
// machine on both ends. Clients may be phones as well as computers.
inline constexpr const char* kIncomingFileAlertLead =
    "The connected client device wants to send a file to this computer. It will be saved in ";

// --- pairing banner, permissions page, permission explainer ---

// The pairing request names this computer, not the other desktop's machine.
inline constexpr const char* kTrustRequestSuffix = " wants to control this computer";

// The permissions page. Nothing here stores approvals for the host's binary: display access is
// the X server letting the host read the display, XTest input its XTest extension, and the
// settings button opens the host's own help page for the permission in the browser.
inline constexpr const char* kPermissionsOpenSettingsTitle = "Open Help";
// The page's count of denied required permissions. The original says they block the runtime; here
// the host runs without them (a session without XTest input is view-only, one without display
// access has no picture), so the count says what is missing: "1 permission missing".
inline constexpr const char* kPermissionsSummaryTail = "missing";
inline constexpr const char* kPermissionsResetTitle = "Access stopped after the update";
inline constexpr const char* kPermissionsResetBody =
    "This computer keeps no approvals for the host, so the update cleared none: the X server "
    "now refuses the new build the display or XTest input. Open Help shows what to check. Then "
    "quit Norvane Host completely and start it again from inside your desktop session.";

// The explainer shown before the first permission check. The X server asks nothing: the host
// checks what it grants.
inline constexpr const char* kExplainerScreenTitle = kDisplayAccessTitle;
inline constexpr const char* kExplainerScreenBody =
    "Lets the host read this computer's X display so it can be streamed to the client Mac. "
    "Required \u2014 without it, there's nothing to stream.";
inline constexpr const char* kExplainerInputTitle = kXTestInputTitle;
inline constexpr const char* kExplainerInputBody =
    "Lets the client Mac send mouse and keyboard input back to this computer through the X "
    "server's XTest extension. Required for control \u2014 without it the session is "
    "view-only.";
inline constexpr const char* kExplainerViewOnlyBody =
    "This sandboxed build sends no input through XTest, so it supports view-only sessions.";
inline constexpr const char* kExplainerIntroWithInput =
    "Norvane Host needs two things from the X server to stream your screen and accept input from "
    "another Mac. It checks both next; no prompt will appear.";
inline constexpr const char* kExplainerIntroViewOnly =
    "Norvane Host needs access to the X display to stream this computer's screen.";
inline constexpr const char* kExplainerPrivacyText =
    "Nothing is sent to a project relay. Sessions run directly between this computer and your "
    "devices.";

// --- dashboard ---

// The status card names the computer; when its name is unknown it says so plainly.
inline constexpr const char* kDashboardComputerNameFallback = "This computer";

}  // namespace norvane::linux_wording
