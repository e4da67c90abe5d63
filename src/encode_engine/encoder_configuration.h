#pragma once

#include <string>

#include "shared_models/display_models.h"
#include "shared_models/encoded_frame_codec.h"
#include "shared_models/host_capabilities.h"
#include "shared_models/session_models.h"
#include "shared_models/stream_scaling.h"

namespace norvane {

// Everything one compression session is built from, and the per-preset rules that derive it.
struct EncoderConfiguration {
  EncodedFrameCodec codec = EncodedFrameCodec::h264;
  int width = 0;
  int height = 0;
  int expectedFrameRate = 0;
  int averageBitrate = 0;
  int maxKeyframeInterval = 0;
  bool realtime = true;
  bool allowFrameReordering = false;
  std::string profileLevel;
  StreamDynamicRange dynamicRange = StreamDynamicRange::sdr;

  static constexpr int kBitrateFloor = 800000;

  static int frameRate(StreamQualityPreset preset);
  static int keyframeInterval(StreamQualityPreset preset);
  static StreamScaling::Dimensions scaledDimensions(StreamQualityPreset preset, std::int64_t width,
                                                    std::int64_t height, EncodedFrameCodec codec);
  static int bitrate(StreamQualityPreset preset, std::int64_t width, std::int64_t height,
                     EncodedFrameCodec codec);
  static std::string profileLevelFor(EncodedFrameCodec codec, StreamQualityPreset preset,
                                     StreamDynamicRange dynamicRange);
  // Keeps the requested dynamic range, also for H.264.
  static EncoderConfiguration forPreset(StreamQualityPreset preset, EncodedFrameCodec codec,
                                        std::int64_t width, std::int64_t height,
                                        StreamDynamicRange dynamicRange);
  // The encoder's rule: the display's pixel size, and H.264 always in SDR.
  static EncoderConfiguration forDisplay(const DisplayDescriptor& display,
                                         StreamQualityPreset preset, EncodedFrameCodec codec,
                                         StreamDynamicRange dynamicRange);

  // "H264 1920×1080 @30fps, 7464kbps, KF=45"
  std::string summaryDescription() const;

  bool operator==(const EncoderConfiguration&) const = default;
};

}  // namespace norvane
