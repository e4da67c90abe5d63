/*
 * Turns a phase name and a blocker count into the compact card's words, and a time in seconds into
 * the places, opacities and heights of its moving parts. The order of the checks in the word
 * functions is their priority, so blockers hide whatever the phase says. Nothing here keeps state
 * between calls, so equal arguments give equal results.
 */
#include "host_app_ui/models/compact_dashboard_texts.h"

#include <cmath>
#include <numbers>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "shared_protocol/quoted_display_name.h"

namespace norvane {

namespace {

// Phases are matched as exact strings; a name that no check knows ends as "IDLE" or "Stopped" in
// the callers.
bool isConnecting(const std::string& phase) {
  return phase == "signalingConnected" || phase == "trustPending" || phase == "negotiating" ||
         phase == "pipelineStarting";
}

std::string orQuestionMark(const std::optional<std::string>& part) {
  return part && !part->empty() ? *part : "?";
}

}  // namespace

std::string CompactDashboardTexts::stateTag(const std::string& phase, int blockers) {
  if (blockers > 0) return "SETUP";
  if (phase == "advertising" || phase == "awaitingClient") return "READY";
  if (isConnecting(phase)) return "CONNECTING";
  if (phase == "streaming") return "LIVE";
  if (phase == "error") return "ERROR";
  return "IDLE";
}

std::string CompactDashboardTexts::statusTitle(const std::string& phase, int blockers,
                                               const std::optional<std::string>& clientName) {
  if (blockers > 0) return "Setup Required";
  if (phase == "advertising" || phase == "awaitingClient") return "Ready";
  if (isConnecting(phase)) return "Connecting";
  if (phase == "streaming")
    return clientName ? "Connected to " + quotedDisplayName(*clientName) : "Streaming";
  if (phase == "error") return "Error";
  return "Stopped";
}

std::string CompactDashboardTexts::statusLine(const std::string& phase, int blockers,
                                              const std::optional<std::string>& clientName) {
  // Unicode's default lower-casing, with no language's special rules.
  std::string line;
  icu::UnicodeString::fromUTF8(statusTitle(phase, blockers, clientName))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(line);
  return line;
}

std::string CompactDashboardTexts::versionLabel(const std::optional<std::string>& version,
                                                const std::optional<std::string>& build) {
  return "v" + orQuestionMark(version) + " (" + orQuestionMark(build) + ")";
}

CompactCardEffects CompactCardEffects::at(double t) {
  const double a = 46 * std::sin(0.45 * t);
  const double b = 26 * std::cos(0.38 * t);
  const double c = 50 * std::cos(0.31 * t);
  const double d = 30 * std::sin(0.41 * t);
  const double p = 0.5 * std::sin(0.9 * t) + 0.5;
  const double x = 70 * std::sin(0.5 * t);
  const double y = 18 * std::sin(0.33 * t + 1);
  // q runs from 0 to 1 and the sheen keeps a width of 0.7; at t = 0, q is 0.5 and the sheen spans
  // 0.15 to 0.85.
  const double q = (std::sin(0.5 * t) + 1) / 2;
  CompactCardEffects e;
  e.glow[0] = {a - 46, b - 28, 0.45};
  e.glow[1] = {c + 52, d + 30, 0.34};
  e.glow[2] = {0.5 * a + 6, 30 - 0.6 * d, 0.16};
  // p stays within 0 and 1, so this opacity breathes between 0.16 and 0.26.
  e.bloom[0] = {x - 30, y - 36, 0.16 + 0.1 * p};
  e.bloom[1] = {40 - 0.7 * x, 30, 0.1};
  e.sheenStartX = q - 0.35;
  e.sheenEndX = q + 0.35;
  return e;
}

double CompactCardEffects::borderStartOpacity(bool glow, double t, bool animated) {
  constexpr double kOff = 0.16, kOn = 0.30, kHalfCycle = 2.2;
  if (!glow) return kOff;
  if (!animated) return kOn;
  // A raised cosine: level is 0 at 0 s, 0.5 at 1.1 s, 1 at 2.2 s and 0 again at 4.4 s, giving
  // opacities 0.16, 0.23, 0.30 and 0.16.
  const double level = 0.5 - 0.5 * std::cos(std::numbers::pi * t / kHalfCycle);
  return kOff + (kOn - kOff) * level;
}

double CompactCardEffects::activityBarHeight(int index, double t, bool active) {
  const double amplitude = active ? 10.5 : 3.2;
  const double rate = active ? 6.2 : 2.0;
  // Adding 1 and halving keeps the wave from going below zero, so 3 is the floor; bar 0 at t = 0
  // is 8.25 high while active.
  return amplitude * (std::sin(rate * t + 0.95 * index) + 1) * 0.5 + 3;
}

}  // namespace norvane
