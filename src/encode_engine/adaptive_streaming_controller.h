#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace norvane {

struct AdaptiveStreamingDecision {
  std::optional<int> targetBitrate;
  std::optional<int> frameRateLimit;

  bool isEmpty() const { return !targetBitrate && !frameRateLimit; }
  bool operator==(const AdaptiveStreamingDecision&) const = default;
};

// Sender-side congestion control of the primary video stream, fed every 250 ms with the video
// channel's backlog and the client's reported loss. A plain value: no clock, no threads.
struct AdaptiveStreamingController {
  int currentBitrate = 0;
  int currentFrameRate = 0;
  int maximumBitrate = 0;
  int minimumBitrate = 0;
  int preferredFrameRate = 0;
  double smoothedBufferedBytes = 0;
  int congestedSamples = 0;
  int quietSamples = 0;
  int quietForFrameRate = 0;
  int severeSamples = 0;
  double lastBitrateChangeAt = -std::numeric_limits<double>::infinity();
  double lastFrameRateChangeAt = -std::numeric_limits<double>::infinity();

  AdaptiveStreamingController(int initialBitrate, int preferredFrameRate);

  // `now` is in seconds on any steady scale; only differences are used.
  AdaptiveStreamingDecision observe(std::uint64_t bufferedBytes, int lossPermille, double now);
};

}  // namespace norvane
