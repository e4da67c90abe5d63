#pragma once

// Every moving part of the launch splash as a pure function of the elapsed time t (seconds since
// the splash was first shown): nothing is carried from frame to frame, so any frame is drawn from
// t alone, and the still picture (reduced motion) is the same drawing with motion switched off.

#include <span>
#include <vector>

#include "splash_config.h"

namespace norvane {

// fmod(t, period) / period: in [0, 1) for t >= 0.
double splashPhase(double t, double period);

// From a (at phase 0) to b (at half the period) and back, along a cosine.
double splashBreathingWave(double t, double period, double a, double b);

struct SplashKey {
  double time;  // 0 to 1, rising; the first key at 0, the last at 1
  double value;
};

// Linear interpolation between the first key (after the first) at or after x and the one before
// it; equal times give the earlier value; past the last key, the last value. `keys` is not empty.
double splashTrack(std::span<const SplashKey> keys, double x);

// The keyframe tracks, over the phase of their period.
namespace splash_tracks {
inline constexpr SplashKey kWink[] = {{0, 0},    {0.66, 0}, {0.74, -8},
                                      {0.84, 5}, {0.92, 0}, {1, 0}};               // degrees
inline constexpr SplashKey kGleamPosition[] = {{0, -0.7}, {0.24, 1.2}, {1, 1.2}};  // icon widths
inline constexpr SplashKey kGleamOpacity[] = {{0, 0}, {0.08, 0.85}, {0.24, 0}, {1, 0}};
inline constexpr SplashKey kSparkleOpacity[] = {{0, 0},      {0.55, 0},  {0.68, 1},
                                                {0.8, 0.35}, {0.9, 0.9}, {1, 0}};
inline constexpr SplashKey kSparkleScale[] = {{0, 0.3},   {0.55, 0.3}, {0.68, 1},
                                              {0.8, 0.6}, {0.9, 0.85}, {1, 0.3}};
inline constexpr SplashKey kSparkleRotation[] = {{0, 0}, {0.68, 25}, {0.9, 45}, {1, 0}};  // deg
inline constexpr SplashKey kTaglineOpacity[] = {{0, 0}, {0.12, 1}, {0.82, 1}, {1, 0}};
inline constexpr SplashKey kTaglineOffset[] = {{0, 9}, {0.12, 0}, {0.82, 0}, {1, -9}};  // points
}  // namespace splash_tracks

// Sizes that depend on the layout, in points.
struct SplashLayoutMetrics {
  double auroraDiameter;
  double columnLift;     // the centre column is moved up by this
  double wordmarkTop;    // padding above the wordmark
  double taglineTop;     // padding above the tagline area
  double bottomPadding;  // below the progress bar and version line
  bool hairline;         // a one-point highlight along the top edge
};
SplashLayoutMetrics splashLayoutMetrics(OrlendoSplashConfig::Layout layout);

struct SplashTaglineFrame {
  double opacity;
  double offsetY;  // points, positive is down
};

// One frame of the splash. Angles are in degrees, offsets in points (y down).
struct SplashFrame {
  double auroraOffsetX;  // the aurora's drift, and its lift by 0.28 of its diameter
  double auroraOffsetY;
  double auroraScale;
  double iconFloat;  // y offset of the icon group
  double iconTilt;
  double iconWink;       // about the point (0.5, 0.6) of the icon
  double gleamPosition;  // in icon widths
  double gleamOpacity;
  double sparkleOpacity;
  double sparkleScale;
  double sparkleRotation;
  double glowOpacity;
  double glowScale;
  double statusDotScale;
  double statusDotOpacity;
  double progressOffsetX;
  std::vector<SplashTaglineFrame> taglines;  // one per tagline of the config, in its order
};

// `motion` false gives the still picture, whatever t is.
SplashFrame splashFrameAt(const OrlendoSplashConfig& config, double t, bool motion);

// The splash window after it is put up: fully visible for the minimum duration, then a fade of
// `fadeDuration` to nothing, then gone. A fade of 0 is a cut: gone at the minimum duration.
enum class SplashWindowPhase { showing, fading, finished };
SplashWindowPhase splashWindowPhaseAt(double sincePresented, double minimumDuration,
                                      double fadeDuration = kSplashFadeDuration);
double splashWindowOpacityAt(double sincePresented, double minimumDuration,
                             double fadeDuration = kSplashFadeDuration);

}  // namespace norvane
