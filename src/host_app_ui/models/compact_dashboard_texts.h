#pragma once

#include <optional>
#include <string>

namespace norvane {

// The compact dashboard's words for the host's state. `phase` is the session coordinator's phase
// by its case name; permission blockers win over the phase.
struct CompactDashboardTexts {
  // "SETUP", "IDLE", "READY", "CONNECTING", "LIVE" or "ERROR".
  static std::string stateTag(const std::string& phase, int blockers);
  // "Setup Required", "Stopped", "Ready", "Connecting", "Connected to <name>" or "Streaming",
  // "Error"; the card shows it in lower case (statusLine).
  static std::string statusTitle(const std::string& phase, int blockers,
                                 const std::optional<std::string>& clientName);
  // statusTitle in lower case, every letter of the client's name included.
  static std::string statusLine(const std::string& phase, int blockers,
                                const std::optional<std::string>& clientName);
  // "v1.2 (42)"; a missing or empty part shows as "?".
  static std::string versionLabel(const std::optional<std::string>& version,
                                  const std::optional<std::string>& build);
  // Start is offered only while the host is idle; every other phase, error included, offers
  // Stop.
  static bool offersStart(const std::string& phase) { return phase == "idle"; }
};

// The compact card's moving lights at `t` seconds: offsets in points (x right, y down) from the
// card's centre, opacities 0…1, and the sheen's start and end as unit points of the card. A pure
// function of t, so a still picture is the same call at a fixed t.
struct CompactCardEffects {
  struct Light {
    double x = 0, y = 0, opacity = 0;
  };
  Light glow[3];
  Light bloom[2];
  double sheenStartX = 0, sheenStartY = -0.2, sheenEndX = 0, sheenEndY = 1.2;

  static CompactCardEffects at(double t);
  // The border's first stop: 0.16 while the glow is off; while it is on, breathing between 0.16
  // and 0.30 with an ease-in-out of 2.2 s each way, `t` seconds after it came on. Without
  // `animated` (reduced motion) the glow shows its on state still, at 0.30.
  static double borderStartOpacity(bool glow, double t, bool animated);
  // The height in points of activity bar `index` at `t` seconds: a wave between 3 and 13.5
  // while active, between 3 and 6.2 at rest, each bar 0.95 rad behind its left neighbour.
  static double activityBarHeight(int index, double t, bool active);
};

}  // namespace norvane
