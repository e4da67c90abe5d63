#pragma once

#include <string>

namespace norvane {

// What the pairing banner shows of a pending approval: the countdown to the automatic rejection
// and the short forms of the client's name and fingerprint. Pure functions of their inputs, so
// the banner is redrawn from the clock alone.
struct TrustPromptCountdown {
  // Whole seconds until the deadline, rounded up; negative once it has passed.
  long long secondsLeft = 0;
  // secondsLeft, never below 0.
  long long shownSeconds = 0;
  // Drawn in red: five seconds or fewer, every moment after the deadline included.
  bool urgent = false;
  // "Auto-rejects in 42s".
  std::string text;

  static constexpr long long kUrgentSeconds = 5;

  // Both times in milliseconds on the same clock (the epoch). A deadline or a now that is not a
  // finite number counts as already passed.
  static TrustPromptCountdown at(double deadlineMs, double nowMs);
};

// The banner's fingerprint line: "Fingerprint ends …" and the last 12 characters (all of a shorter
// one). Counted in bytes: a fingerprint is lowercase hexadecimal.
std::string trustPromptFingerprintLine(const std::string& fingerprint);

// "“<name>” wants to control this computer", the name quoted on one line (quotedDisplayName).
std::string trustPromptRequestLine(const std::string& displayName);

}  // namespace norvane
