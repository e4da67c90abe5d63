#pragma once

namespace norvane {

// Texts that reach a client or a file the host stores. Clients show them and some compare them,
// so they keep the exact words the clients were built for, even where those name the clients'
// home platform rather than Linux. Texts only the local user or admin reads (system log, event
// log, windows) are not kept here: those say what is true on this machine.
struct PeerVisibleTexts {
  PeerVisibleTexts() = delete;

  // The model name a host identity carries (signaling, the stored identity, discovered hosts).
  static constexpr char hostModelName[] = "Mac";
  // The host's display name when the system has none to give.
  static constexpr char fallbackHostName[] = "Mac Host";
  // The router's refusal of a command while the screen is locked.
  static constexpr char commandRefusedWhileLocked[] = "Mac is locked: lockedOrLoginWindow";
  // The injection error's description while the screen is locked.
  static constexpr char inputUnavailableWhileLocked[] =
      "Remote input is unavailable while the Mac is locked. Unlock locally to resume control.";
};

}  // namespace norvane
