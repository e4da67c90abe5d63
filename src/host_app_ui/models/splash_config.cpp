/*
 * Fills the splash record for the host and for the desktop and phone clients. Each preset starts
 * from a default record and sets its own values, so whatever it leaves alone keeps the header's
 * default, which is how an absent pill or version line is expressed. The animation code later
 * reads the periods and the number of taglines from the record, so those two have to be chosen
 * together.
 */
#include "splash_config.h"

#include <utility>

#include "linux_wording.h"

namespace norvane {

namespace {

// Shared by both client presets.
std::vector<SplashColor> clientProgressStops() {
  // The first and last stops are equal, so the band is equally faint at both ends and brightest in
  // the middle.
  return {{127, 176, 255, 0.12}, {127, 176, 255, 0.9}, {255, 90, 125, 0.9}, {127, 176, 255, 0.12}};
}

constexpr SplashColor kAccent{53, 198, 211, 1.0};

}  // namespace

// Assigning the texts makes both optionals present even when the string is empty, so an empty text
// is not the same as none.
OrlendoSplashConfig OrlendoSplashConfig::host(std::string version, std::string statusText) {
  OrlendoSplashConfig c;
  c.layout = Layout::macPanel;
  c.iconSize = 92;
  c.wordmarkLead = "Nor";
  c.wordmarkAccent = "vane Host";
  c.accentColor = kAccent;
  c.wordmarkSize = 26;
  c.taglineSize = 13.5;
  c.taglines = {linux_wording::kSplashHostTagline};
  c.statusText = std::move(statusText);
  c.version = std::move(version);
  c.progressWidth = 150;
  c.backgroundStops = {{28, 19, 48, 1.0}, {18, 11, 28, 1.0}, {10, 6, 15, 1.0}};
  c.auroraInner = {240, 30, 99, 0.3};
  c.auroraMid = {180, 40, 200, 0.12};
  c.glowPeakAlpha = 0.45;
  c.progressStops = {
      {255, 90, 125, 0.12}, {255, 90, 125, 0.9}, {200, 60, 220, 0.9}, {255, 90, 125, 0.12}};
  c.floatPeriod = 4.8;
  c.winkPeriod = 6.4;
  // Gleam and twinkle share one period, so the sweep and the sparkle keep the same relative timing
  // in every round.
  c.gleamPeriod = 4.0;
  c.twinklePeriod = 4.0;
  // splashFrameAt reads this period only for two or more taglines; with the single one above it
  // has no effect.
  c.taglinePeriod = 9.0;
  return c;
}

OrlendoSplashConfig OrlendoSplashConfig::macClient(std::string version) {
  OrlendoSplashConfig c;
  c.layout = Layout::macPanel;
  c.iconSize = 92;
  c.wordmarkLead = "Nor";
  c.wordmarkAccent = "vane";
  c.accentColor = kAccent;
  c.wordmarkSize = 26;
  c.taglineSize = 13.5;
  // Shown on the client's own machine, where these words are true.
  c.taglines = {"Your Mac, anywhere.", "Private by design."};
  c.version = std::move(version);
  c.progressWidth = 150;
  c.backgroundStops = {{25, 24, 53, 1.0}, {13, 12, 28, 1.0}, {8, 7, 15, 1.0}};
  c.auroraInner = {46, 123, 255, 0.28};
  c.auroraMid = {240, 30, 99, 0.14};
  c.glowPeakAlpha = 0.4;
  c.progressStops = clientProgressStops();
  c.floatPeriod = 4.6;
  c.winkPeriod = 6.0;
  c.gleamPeriod = 3.6;
  c.twinklePeriod = 3.6;
  // Shared by the two taglines, so each has a slot of 4 seconds.
  c.taglinePeriod = 8.0;
  return c;
}

// Status text and version are left unset rather than empty, which is what makes the view omit
// them.
OrlendoSplashConfig OrlendoSplashConfig::iosClient() {
  OrlendoSplashConfig c;
  c.layout = Layout::iosFullScreen;
  c.iconSize = 116;
  c.wordmarkLead = "Nor";
  c.wordmarkAccent = "vane";
  c.accentColor = kAccent;
  c.wordmarkSize = 29;
  c.taglineSize = 14;
  c.taglines = {"Your Mac, anywhere.", "Private by design.", "Ready when you are."};
  c.progressWidth = 132;
  c.backgroundStops = {{23, 23, 51, 1.0}, {12, 11, 26, 1.0}, {7, 6, 14, 1.0}};
  c.auroraInner = {46, 123, 255, 0.3};
  c.auroraMid = {240, 30, 99, 0.15};
  c.glowPeakAlpha = 0.42;
  c.progressStops = clientProgressStops();
  c.floatPeriod = 2.8;
  c.winkPeriod = 2.0;
  c.gleamPeriod = 1.8;
  c.twinklePeriod = 1.6;
  // Split over three taglines, this leaves 0.8 seconds for each; adding a line shortens every slot
  // unless the period grows too.
  c.taglinePeriod = 2.4;
  return c;
}

std::string hostSplashVersionText(const std::string& shortVersion) {
  return "Version " + shortVersion;
}

}  // namespace norvane
