/*
 * Each observe call turns the backlog and loss into three verdicts (congested, severe, quiet),
 * counts them across calls, and changes the bitrate or frame rate only when both a count and a
 * time spacing are met. Backlog is weighed as seconds of delay at the current bitrate, so the same
 * bytes count for less on a faster stream. The bitrate moves between limits fixed in the
 * constructor. Bitrate and frame rate keep separate timestamps and quiet counters, so a change to
 * one does not postpone the other.
 */
#include "encode_engine/adaptive_streaming_controller.h"

#include <algorithm>
#include <cmath>

namespace norvane {

namespace {
constexpr int kMinimumFrameRate = 15;
constexpr int kMinimumStartBitrate = 300000;
constexpr int kHighBitrateFloor = 2000000;
constexpr int kHighBitrateThreshold = 10000000;
constexpr int kMidBitrateThreshold = 1500000;
constexpr double kNewSampleWeight = 0.2;
constexpr double kOldSampleWeight = 0.8;
constexpr double kSmoothedBacklogThreshold = 200000;
constexpr double kRawBacklogThreshold = 100000;
constexpr double kCongestedDelay = 0.3;
constexpr double kSevereDelay = 0.75;
constexpr double kQuietDelay = 0.08;
constexpr int kCongestedLoss = 30;
constexpr int kSevereLoss = 100;
constexpr int kQuietLoss = 15;
constexpr int kCongestedTicksForStepDown = 3;
constexpr double kStepDownSpacing = 1.0;
constexpr double kStepDownFactor = 0.82;
constexpr int kQuietTicksForStepUp = 12;
constexpr int kQuietCreditAfterStepUp = 6;
constexpr double kStepUpSpacing = 1.5;
constexpr double kStepUpFactor = 1.1;
constexpr int kStepUpMinimum = 250000;
constexpr int kReducedFrameRate = 30;
constexpr int kSevereTicksForFrameDrop = 2;
constexpr double kFrameRateDropSpacing = 2.0;
constexpr int kQuietTicksForRestore = 20;
constexpr double kRestoreSpacing = 5.0;
}  // namespace

AdaptiveStreamingController::AdaptiveStreamingController(int initialBitrate,
                                                         int preferredFrameRateIn) {
  preferredFrameRate = std::max(preferredFrameRateIn, kMinimumFrameRate);
  currentFrameRate = preferredFrameRate;
  // The start value is also the ceiling, so later growth only regains what was lost. The floor is
  // a fifth of it in the middle range: 8000000 gives 1600000.
  const int start = std::max(initialBitrate, kMinimumStartBitrate);
  currentBitrate = start;
  maximumBitrate = start;
  if (initialBitrate >= kHighBitrateThreshold)
    minimumBitrate = kHighBitrateFloor;
  else if (initialBitrate >= kMidBitrateThreshold)
    minimumBitrate = start / 5;
  else
    minimumBitrate = kMinimumStartBitrate;
}

AdaptiveStreamingDecision AdaptiveStreamingController::observe(std::uint64_t bufferedBytes,
                                                               int lossPermille, double now) {
  const double raw = static_cast<double>(bufferedBytes);
  // A zero average counts as no history, so the first backlog is taken whole: 500000 gives 500000,
  // and a following 0 gives 400000.
  smoothedBufferedBytes = smoothedBufferedBytes == 0
                              ? raw
                              : raw * kNewSampleWeight + smoothedBufferedBytes * kOldSampleWeight;
  const double s = smoothedBufferedBytes;
  const double drainRate = std::max(static_cast<double>(currentBitrate) / 8.0, 1.0);
  const double smoothedDelay = s / drainRate;
  const double rawDelay = raw / drainRate;

  // Both the byte and the delay limit must be passed. At 8000000 bit/s the drain rate is 1000000
  // bytes/s, so 400000 smoothed bytes mean 0.4 s: congested but not severe.
  const bool congested = (s > kSmoothedBacklogThreshold && smoothedDelay > kCongestedDelay) ||
                         lossPermille >= kCongestedLoss;
  const bool severe = lossPermille >= kSevereLoss ||
                      (s > kSmoothedBacklogThreshold && smoothedDelay > kSevereDelay);
  // Uses the raw backlog, so a sample can be quiet while the average is still congested; the step
  // down is therefore tested first.
  const bool quiet =
      (raw < kRawBacklogThreshold || rawDelay < kQuietDelay) && lossPermille < kQuietLoss;

  congestedSamples = congested ? congestedSamples + 1 : 0;
  if (quiet) {
    ++quietSamples;
    ++quietForFrameRate;
  } else {
    // One bad sample costs two quiet ones instead of the whole run, whereas congested and severe
    // samples must be consecutive.
    quietSamples = std::max(quietSamples - 2, 0);
    quietForFrameRate = std::max(quietForFrameRate - 2, 0);
  }
  severeSamples = severe ? severeSamples + 1 : 0;

  AdaptiveStreamingDecision decision;
  if (congestedSamples >= kCongestedTicksForStepDown &&
      now - lastBitrateChangeAt >= kStepDownSpacing) {
    const auto lowered =
        static_cast<int>(std::round(static_cast<double>(currentBitrate) * kStepDownFactor));
    const int candidate = std::max(minimumBitrate, lowered);
    if (candidate < currentBitrate) {
      currentBitrate = candidate;
      decision.targetBitrate = candidate;
    }
    // Reset even when the floor left the bitrate unchanged, so the next step needs fresh evidence.
    congestedSamples = 0;
    quietSamples = 0;
    lastBitrateChangeAt = now;
  } else if (quietSamples >= kQuietTicksForStepUp && currentBitrate < maximumBitrate &&
             now - lastBitrateChangeAt >= kStepUpSpacing) {
    const auto grown =
        static_cast<std::int64_t>(static_cast<double>(currentBitrate) * kStepUpFactor);
    // The fixed step wins below 2500000: 2000000 becomes 2250000. The sum is 64-bit so it cannot
    // overflow before the cap.
    const std::int64_t step =
        std::max<std::int64_t>(std::int64_t{currentBitrate} + kStepUpMinimum, grown);
    currentBitrate = static_cast<int>(std::min<std::int64_t>(maximumBitrate, step));
    decision.targetBitrate = currentBitrate;
    // Half the count is kept, so continued growth needs 6 more quiet samples, not 12.
    quietSamples = kQuietCreditAfterStepUp;
    lastBitrateChangeAt = now;
  }

  // Independent of the bitrate branch: one decision can carry both changes.
  if (preferredFrameRate > kReducedFrameRate && severeSamples >= kSevereTicksForFrameDrop &&
      currentFrameRate > kReducedFrameRate &&
      now - lastFrameRateChangeAt >= kFrameRateDropSpacing) {
    currentFrameRate = kReducedFrameRate;
    decision.frameRateLimit = kReducedFrameRate;
    severeSamples = 0;
    lastFrameRateChangeAt = now;
  } else if (currentFrameRate < preferredFrameRate && quietForFrameRate >= kQuietTicksForRestore &&
             now - lastFrameRateChangeAt >= kRestoreSpacing) {
    currentFrameRate = preferredFrameRate;
    decision.frameRateLimit = preferredFrameRate;
    quietForFrameRate = 0;
    lastFrameRateChangeAt = now;
  }
  return decision;
}

}  // namespace norvane
