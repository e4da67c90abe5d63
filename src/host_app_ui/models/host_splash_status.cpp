/*
 * Condenses the host's state into the splash's text, tagline and coloured pill. The phase,
 * blockers and advertisement are first reduced to one HostStatus, which picks the tagline and the
 * colour role; the text is made from the same inputs, so the three agree.
 */
#include "host_app_ui/models/host_splash_status.h"

#include <string>

#include "host_app_ui/models/dashboard_texts.h"
#include "host_app_ui/models/linux_wording.h"

namespace norvane {

namespace {

// The pill in the card's colour role, drawn for the splash's dark ground: green as the ready
// host's, the others of the same lightness.
SplashPill pillFor(std::string_view colorRole) {
  if (colorRole == "success") return kSplashReadyPill;
  if (colorRole == "warning")
    return {{255, 186, 60, 1.0}, {255, 219, 150, 1.0}, {245, 170, 50, 1.0}};
  if (colorRole == "error") return {{255, 99, 92, 1.0}, {255, 178, 172, 1.0}, {240, 86, 78, 1.0}};
  if (colorRole == "primaryAccent")
    return {{88, 160, 255, 1.0}, {172, 204, 255, 1.0}, {78, 148, 250, 1.0}};
  // "disconnected" and any role not named above get this grey.
  return {{158, 162, 190, 1.0}, {200, 204, 224, 1.0}, {148, 152, 180, 1.0}};
}

}  // namespace

SplashStatus hostSplashStatus(SessionPhase phase, bool hasBlockers,
                              AdvertisementState advertisement, bool launching) {
  const HostStatus status = hostStatus(phase, hasBlockers, advertisement);
  // Launching matters only for a stopped host: with blockers the status is setupRequired, which is
  // shown even during launch.
  if (status == HostStatus::stopped && launching)
    return {"Starting\u2026", {linux_wording::kSplashHostTagline}, pillFor("disconnected")};
  bool sharing = false;
  // Lists the statuses without a default, so compilers that check enum switches can point out a
  // new one.
  switch (status) {
    case HostStatus::ready:
    case HostStatus::reachableByAddressOnly:
    case HostStatus::connecting:
    case HostStatus::streaming:
      sharing = true;
      break;
    case HostStatus::setupRequired:
    case HostStatus::stopped:
    case HostStatus::connectionError:
      break;
  }
  return {
      DashboardTexts::heroPrimaryText(phase, hasBlockers, std::nullopt, advertisement),
      {sharing ? linux_wording::kSplashHostTagline : linux_wording::kSplashHostNotSharingTagline},
      pillFor(DashboardTexts::statusColorRole(status))};
}

}  // namespace norvane
