#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture_engine/media_time.h"

namespace norvane {

// The format of captured audio: 32-bit float samples at `sampleRate`, `channelsPerFrame` per frame.
struct AudioStreamDescription {
  double sampleRate = 0;
  std::uint32_t channelsPerFrame = 0;

  bool operator==(const AudioStreamDescription&) const = default;
};

// One buffer of captured system audio, as it travels from the capture engine to its audio
// receiver (the stand-in for an audio sample buffer).
struct AudioSampleBuffer {
  // Absent when the platform could not say what the samples are.
  std::optional<AudioStreamDescription> format;
  // Capture time of the first sample on the steady clock the video frames use; {0, 0} when unknown.
  MediaTime presentationTimestamp;
  // Frames (samples per channel) the buffer claims to hold.
  std::int64_t sampleCount = 0;
  // Interleaved by channel (left, right, left, right, ... for stereo).
  std::vector<float> samples;
};

}  // namespace norvane
