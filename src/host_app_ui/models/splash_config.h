#pragma once

// The launch splash is drawn from one value record that fixes its layout, texts, sizes, colours
// and animation periods; the view draws whatever record it is given. The host uses only
// `host(version, statusText)`; the two client presets belong to the clients of the same product
// family and are kept here because they share the splash.

#include <optional>
#include <string>
#include <vector>

namespace norvane {

// An sRGB colour: components in units of 1/255, opacity from 0 to 1.
struct SplashColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  double opacity = 1.0;

  bool operator==(const SplashColor&) const = default;
};

// The status pill's colours: the dot and its glow, the label, and the capsule's fill and border
// (drawn at 0.1 and 0.25 opacity).
struct SplashPill {
  SplashColor dot;
  SplashColor label;
  SplashColor fill;

  bool operator==(const SplashPill&) const = default;
};

// The pill of a host that is ready: green.
inline constexpr SplashPill kSplashReadyPill{
    {51, 209, 122, 1.0}, {143, 224, 180, 1.0}, {46, 200, 120, 1.0}};

struct OrlendoSplashConfig {
  // `iosFullScreen` fills a phone screen; `macPanel` fills a window-sized panel with a hairline
  // along its top edge. Several sizes of the view depend on it.
  enum class Layout { iosFullScreen, macPanel };

  Layout layout = Layout::macPanel;
  double iconSize = 0;         // points; glow, gleam, sparkle and corner radius scale with it
  std::string wordmarkLead;    // drawn white
  std::string wordmarkAccent;  // drawn in accentColor right after wordmarkLead
  SplashColor accentColor;
  double wordmarkSize = 0;                   // points
  double taglineSize = 0;                    // points
  std::vector<std::string> taglines;         // one is shown still, two or more in turn
  std::optional<std::string> statusText;     // label of the status pill; no pill when absent
  SplashPill statusPill = kSplashReadyPill;  // the pill's colours
  std::optional<std::string> version;        // small line at the bottom; none when absent
  double progressWidth = 0;                  // points (the bar is 4 points high)
  std::vector<SplashColor> backgroundStops;  // radial background, centred at the top
  SplashColor auroraInner;
  SplashColor auroraMid;                   // the aurora's outer colour is fully clear
  double glowPeakAlpha = 0;                // opacity of the glow's centre colour
  std::vector<SplashColor> progressStops;  // the band that slides through the progress bar
  double floatPeriod = 0;                  // seconds: the icon's float and tilt
  double winkPeriod = 0;                   // seconds: the icon's short rotation
  double gleamPeriod = 0;                  // seconds: the gleam sweeping over the icon
  double twinklePeriod = 0;                // seconds: the sparkle
  double taglinePeriod = 0;                // seconds: one full cycle through all taglines

  bool operator==(const OrlendoSplashConfig&) const = default;

  // The host's splash; both texts are stored unchanged, also when empty.
  static OrlendoSplashConfig host(std::string version, std::string statusText);
  // The desktop client's splash: no status pill.
  static OrlendoSplashConfig macClient(std::string version);
  // The phone client's splash: no status pill, no version line.
  static OrlendoSplashConfig iosClient();
};

// What of the splash follows the host's state while it shows: the status pill and the taglines.
struct SplashStatus {
  std::string text;
  std::vector<std::string> taglines;
  SplashPill pill;

  bool operator==(const SplashStatus&) const = default;
};

// What the host's start-up gives the splash.
inline constexpr double kHostSplashMinimumDuration = 1.9;  // seconds before the fade starts
inline constexpr double kSplashFadeDuration = 0.5;         // seconds
inline constexpr const char* kHostSplashStatusText = "Ready for connections";
// The version line: "Version " followed by the short version string.
std::string hostSplashVersionText(const std::string& shortVersion);

}  // namespace norvane
