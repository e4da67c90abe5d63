/*
 * Derives the pairing banner's countdown, fingerprint and request texts. The countdown is computed
 * in seconds, made finite and bounded, and only then rounded to whole numbers.
 */
#include "host_app_ui/models/trust_prompt_countdown.h"

#include <algorithm>
#include <cmath>

#include "host_app_ui/models/linux_wording.h"
#include "shared_protocol/quoted_display_name.h"

namespace norvane {

namespace {

constexpr std::size_t kFingerprintTail = 12;
// Far beyond any prompt's 60 s, and well inside long long: the cast below stays defined.
constexpr double kSecondsBound = 1e12;

}  // namespace

TrustPromptCountdown TrustPromptCountdown::at(double deadlineMs, double nowMs) {
  double remaining = (deadlineMs - nowMs) / 1000.0;
  // Zero remaining also makes the prompt urgent, so a bad clock value shows "0s" in red.
  if (!std::isfinite(deadlineMs) || !std::isfinite(nowMs)) remaining = 0;
  remaining = std::clamp(remaining, -kSecondsBound, kSecondsBound);
  TrustPromptCountdown out;
  // Rounding up keeps 1 on show until the deadline: 41.2 becomes 42, 0.3 becomes 1 and -1.2
  // becomes -1.
  out.secondsLeft = static_cast<long long>(std::ceil(remaining));
  out.shownSeconds = std::max<long long>(out.secondsLeft, 0);
  out.urgent = out.secondsLeft <= kUrgentSeconds;
  out.text = "Auto-rejects in " + std::to_string(out.shownSeconds) + "s";
  return out;
}

std::string trustPromptFingerprintLine(const std::string& fingerprint) {
  // Without the minimum, the subtraction below would wrap around for a fingerprint shorter than
  // the tail.
  const std::size_t keep = std::min(fingerprint.size(), kFingerprintTail);
  return "Fingerprint ends \u2026" + fingerprint.substr(fingerprint.size() - keep);
}

std::string trustPromptRequestLine(const std::string& displayName) {
  return quotedDisplayName(displayName) + linux_wording::kTrustRequestSuffix;
}

}  // namespace norvane
