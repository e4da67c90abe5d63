/*
 * Computes a complete splash frame from the elapsed time, and separately the window's phase and
 * opacity. Time is first reduced to a phase of some period; the phase then drives either a cosine
 * wave between two values or a keyframe track. Parts that must move together read the same phase,
 * such as the gleam's position and opacity. No state is kept, so frames can be asked for in any
 * order.
 */
#include "splash_animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvane {

namespace {

// Fixed periods of the parts whose timing the config does not carry.
constexpr double kAuroraPeriod = 9.0;
constexpr double kGlowPeriod = 4.5;
constexpr double kStatusDotPeriod = 1.8;
constexpr double kProgressPeriod = 2.4;

}  // namespace

double splashPhase(double t, double period) {
  // fmod keeps the sign of t, so a negative time gives a negative phase. The period must not be 0,
  // or the result is not a number.
  return std::fmod(t, period) / period;
}

double splashBreathingWave(double t, double period, double a, double b) {
  // The cosine term runs 0, 1, 0 over a period, so the wave repeats without a jump: between 0 and
  // 22 it is 11 at a quarter, 22 at half and 11 again at three quarters.
  return a + (b - a) * (1.0 - std::cos(2.0 * std::numbers::pi * splashPhase(t, period))) / 2.0;
}

double splashTrack(std::span<const SplashKey> keys, double x) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // Stops at the first key not before x. On kWink, x = 0.70 falls between 0.66 (0) and 0.74
    // (-8), which gives -8 * 0.04 / 0.08 = -4 degrees.
    if (keys[i].time < x) continue;
    const SplashKey& lo = keys[i - 1];
    const SplashKey& hi = keys[i];
    // Two keys at the same time would make the division below divide by zero.
    if (hi.time == lo.time) return lo.value;
    return lo.value + (hi.value - lo.value) * (x - lo.time) / (hi.time - lo.time);
  }
  return keys.back().value;
}

SplashLayoutMetrics splashLayoutMetrics(OrlendoSplashConfig::Layout layout) {
  if (layout == OrlendoSplashConfig::Layout::iosFullScreen)
    return {.auroraDiameter = 360,
            .columnLift = 24,
            .wordmarkTop = 32,
            .taglineTop = 11,
            .bottomPadding = 50,
            .hairline = false};
  return {.auroraDiameter = 420,
          .columnLift = 14,
          .wordmarkTop = 22,
          .taglineTop = 8,
          .bottomPadding = 40,
          .hairline = true};
}

SplashFrame splashFrameAt(const OrlendoSplashConfig& config, double t, bool motion) {
  namespace k = splash_tracks;
  // The aurora is raised by a share of its own size: 117.6 points for a diameter of 420, 100.8 for
  // 360.
  const double lift = 0.28 * splashLayoutMetrics(config.layout).auroraDiameter;
  SplashFrame f{};
  const std::size_t lines = config.taglines.size();
  // Starts each tagline fully visible and in place; a single tagline keeps this frame with or
  // without motion.
  f.taglines.assign(lines, SplashTaglineFrame{1.0, 0.0});
  if (!motion) {
    // The aurora rests at the midpoints of its waves below. Fields not set in this branch keep the
    // zero from the value initialisation, so the gleam and sparkle are invisible and the icon
    // stands level.
    f.auroraOffsetX = 11;
    f.auroraOffsetY = 9 - lift;
    f.auroraScale = 1.09;
    f.gleamPosition = -0.7;
    f.sparkleScale = 0.85;
    f.glowOpacity = 0.7;
    f.glowScale = 1.0;
    f.statusDotScale = 1.0;
    f.statusDotOpacity = 0.9;
    // Only the first of several taglines shows.
    for (std::size_t i = 1; i < lines; ++i) f.taglines[i].opacity = 0;
    return f;
  }
  f.auroraOffsetX = splashBreathingWave(t, kAuroraPeriod, 0, 22);
  f.auroraOffsetY = splashBreathingWave(t, kAuroraPeriod, 0, 18) - lift;
  f.auroraScale = splashBreathingWave(t, kAuroraPeriod, 1.0, 1.18);
  f.iconFloat = splashBreathingWave(t, config.floatPeriod, 0, -7);
  f.iconTilt = splashBreathingWave(t, config.floatPeriod, 0, 0.5);
  f.iconWink = splashTrack(k::kWink, splashPhase(t, config.winkPeriod));
  const double gleam = splashPhase(t, config.gleamPeriod);
  f.gleamPosition = splashTrack(k::kGleamPosition, gleam);
  f.gleamOpacity = splashTrack(k::kGleamOpacity, gleam);
  const double twinkle = splashPhase(t, config.twinklePeriod);
  f.sparkleOpacity = splashTrack(k::kSparkleOpacity, twinkle);
  f.sparkleScale = splashTrack(k::kSparkleScale, twinkle);
  f.sparkleRotation = splashTrack(k::kSparkleRotation, twinkle);
  f.glowOpacity = splashBreathingWave(t, kGlowPeriod, 0.45, 0.9);
  f.glowScale = splashBreathingWave(t, kGlowPeriod, 0.9, 1.12);
  f.statusDotScale = splashBreathingWave(t, kStatusDotPeriod, 0.85, 1.1);
  f.statusDotOpacity = splashBreathingWave(t, kStatusDotPeriod, 0.5, 1.0);
  // Slides from +2 widths to -2 widths and then starts over: with a width of 150, 300 at phase 0,
  // 0 at half and close to -300 at the end.
  f.progressOffsetX = 2 * config.progressWidth * (1 - 2 * splashPhase(t, kProgressPeriod));
  if (lines >= 2) {
    // Each line owns one slot of the cycle: it rises into place while fading in, stays, and
    // rises on while fading out; outside its slot it is hidden.
    const double cycle = splashPhase(t, config.taglinePeriod) * static_cast<double>(lines);
    for (std::size_t i = 0; i < lines; ++i) {
      const double u = cycle - static_cast<double>(i);
      f.taglines[i] = (u >= 0 && u < 1) ? SplashTaglineFrame{splashTrack(k::kTaglineOpacity, u),
                                                             splashTrack(k::kTaglineOffset, u)}
                                        : SplashTaglineFrame{0, 0};
    }
  }
  return f;
}

SplashWindowPhase splashWindowPhaseAt(double sincePresented, double minimumDuration,
                                      double fadeDuration) {
  // Each boundary belongs to the later phase: with 1.9 and 0.5, fading begins at exactly 1.9 and
  // finished at 2.4.
  if (sincePresented < minimumDuration) return SplashWindowPhase::showing;
  if (sincePresented < minimumDuration + fadeDuration) return SplashWindowPhase::fading;
  return SplashWindowPhase::finished;
}

double splashWindowOpacityAt(double sincePresented, double minimumDuration, double fadeDuration) {
  if (sincePresented < minimumDuration) return 1.0;
  // Keeps a cut from dividing by zero. With a real fade of 0.5 after 1.9, 2.15 gives an opacity of
  // 0.5.
  if (!(fadeDuration > 0)) return 0.0;
  const double fade = (sincePresented - minimumDuration) / fadeDuration;
  return std::clamp(1.0 - fade, 0.0, 1.0);
}

}  // namespace norvane
