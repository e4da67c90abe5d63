/*
 * Derives a full set of encoder settings from a preset, a codec and a source size. forDisplay
 * settles the dynamic range and passes the display's pixel size to forPreset, which scales that
 * size first and then computes the bitrate from the scaled result. The functions keep no state, so
 * equal inputs give equal settings as long as the scaling does.
 */
#include "encode_engine/encoder_configuration.h"

#include <algorithm>

namespace norvane {

namespace {

bool isSixtyFps(StreamQualityPreset preset) {
  return preset == StreamQualityPreset::quality || preset == StreamQualityPreset::ultra;
}

// bitsPerPixel is the H.264 figure, which bitrate() lowers for HEVC; cap is in bits per second and
// shared by both codecs. The profile is read for H.264 only.
struct PresetRow {
  double bitsPerPixel;
  int cap;
  const char* h264Profile;
};

PresetRow row(StreamQualityPreset preset) {
  switch (preset) {
    case StreamQualityPreset::performance:
      return {0.06, 8000000, "H264_Baseline_AutoLevel"};
    case StreamQualityPreset::balanced:
      return {0.12, 24000000, "H264_Main_AutoLevel"};
    case StreamQualityPreset::quality:
      return {0.15, 36000000, "H264_High_AutoLevel"};
    case StreamQualityPreset::ultra:
      return {0.18, 48000000, "H264_High_AutoLevel"};
  }
  // Reached only by a value outside the enumerators, which gets the balanced row.
  return {0.12, 24000000, "H264_Main_AutoLevel"};
}

}  // namespace

int EncoderConfiguration::frameRate(StreamQualityPreset preset) {
  return isSixtyFps(preset) ? 60 : 30;
}

int EncoderConfiguration::keyframeInterval(StreamQualityPreset preset) {
  // Counted in frames: 90 at 60 fps and 45 at 30 fps both allow 1.5 seconds between keyframes.
  return isSixtyFps(preset) ? 90 : 45;
}

StreamScaling::Dimensions EncoderConfiguration::scaledDimensions(StreamQualityPreset preset,
                                                                 std::int64_t width,
                                                                 std::int64_t height,
                                                                 EncodedFrameCodec codec) {
  return StreamScaling::scaledDimensions(preset, width, height, codec == EncodedFrameCodec::hevc);
}

int EncoderConfiguration::bitrate(StreamQualityPreset preset, std::int64_t width,
                                  std::int64_t height, EncodedFrameCodec codec) {
  const std::int64_t pixels = width * height;
  const double fps = isSixtyFps(preset) ? 60.0 : 30.0;
  const double factor = codec == EncodedFrameCodec::hevc ? 0.75 : 1.0;
  const PresetRow r = row(preset);
  // Balanced H.264 at 1920x1080 gives 30 * 2073600 * 0.12 = 7464960; HEVC takes three quarters of
  // that, 5598720. Ultra H.264 at 3840x2160 would reach 89579520 and is cut to its cap of
  // 48000000.
  const double value = factor * ((fps * static_cast<double>(pixels)) * r.bitsPerPixel);
  // Compared in double first so that huge sizes cannot overflow the integer conversion.
  if (value >= static_cast<double>(r.cap)) return r.cap;
  const auto candidate = static_cast<std::int64_t>(value);
  // Small or zero sizes end at the floor: performance H.264 at 640x360 works out to 414720 and
  // returns 800000.
  if (candidate > kBitrateFloor) return static_cast<int>(std::min<std::int64_t>(candidate, r.cap));
  return kBitrateFloor;
}

std::string EncoderConfiguration::profileLevelFor(EncodedFrameCodec codec,
                                                  StreamQualityPreset preset,
                                                  StreamDynamicRange dynamicRange) {
  // The HEVC profile follows the dynamic range alone and the H.264 profile the preset alone, so an
  // HDR request does not alter an H.264 profile.
  if (codec == EncodedFrameCodec::hevc)
    return dynamicRange == StreamDynamicRange::hdr10 ? "HEVC_Main10_AutoLevel"
                                                     : "HEVC_Main_AutoLevel";
  return row(preset).h264Profile;
}

EncoderConfiguration EncoderConfiguration::forPreset(StreamQualityPreset preset,
                                                     EncodedFrameCodec codec, std::int64_t width,
                                                     std::int64_t height,
                                                     StreamDynamicRange dynamicRange) {
  const auto size = scaledDimensions(preset, width, height, codec);
  EncoderConfiguration c;
  c.codec = codec;
  c.width = static_cast<int>(size.width);
  c.height = static_cast<int>(size.height);
  c.expectedFrameRate = frameRate(preset);
  // Takes the scaled size; the source size would spend bits on pixels that are never encoded.
  c.averageBitrate = bitrate(preset, size.width, size.height, codec);
  c.maxKeyframeInterval = keyframeInterval(preset);
  c.realtime = true;
  // Without reordering, frames leave the encoder in capture order and none waits for a later one.
  c.allowFrameReordering = false;
  c.profileLevel = profileLevelFor(codec, preset, dynamicRange);
  c.dynamicRange = dynamicRange;
  return c;
}

EncoderConfiguration EncoderConfiguration::forDisplay(const DisplayDescriptor& display,
                                                      StreamQualityPreset preset,
                                                      EncodedFrameCodec codec,
                                                      StreamDynamicRange dynamicRange) {
  // Settled here because forPreset stores the range as given, even beside an H.264 profile.
  const auto range = codec == EncodedFrameCodec::hevc ? dynamicRange : StreamDynamicRange::sdr;
  return forPreset(preset, codec, static_cast<std::int64_t>(display.pixelSize.width),
                   static_cast<std::int64_t>(display.pixelSize.height), range);
}

std::string EncoderConfiguration::summaryDescription() const {
  const std::string name = codec == EncodedFrameCodec::hevc ? "HEVC" : "H264";
  // Integer division drops the remainder, so 7464960 prints as 7464kbps.
  return name + " " + std::to_string(width) + "\u00d7" + std::to_string(height) + " @" +
         std::to_string(expectedFrameRate) + "fps, " + std::to_string(averageBitrate / 1000) +
         "kbps, KF=" + std::to_string(maxKeyframeInterval);
}

}  // namespace norvane
