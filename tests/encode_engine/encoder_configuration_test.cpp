/*
 * Checks the rules that turn a quality preset, codec, native size and dynamic range into encoder
 * settings. The expected values are worked out by hand from the same formula: frame rate times
 * pixels times a per-preset factor, reduced for HEVC and held between a floor and a cap. One entry
 * point takes explicit sizes and keeps the requested range, and the other takes a display and
 * adjusts both first.
 */
#include "encode_engine/encoder_configuration.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using P = StreamQualityPreset;
using C = EncodedFrameCodec;

// Each row gives the inputs, then the expected settings. The keyframe interval is one and a half
// seconds of frames: 45 at 30 fps and 90 at 60.
TEST(EncoderConfiguration, PresetRules) {
  struct Case {
    P preset;
    C codec;
    int nativeW, nativeH;
    StreamDynamicRange range;
    int w, h, fps, keyframes, bitrate;
    const char* profile;
  };
  // Bits per pixel are 0.06 for performance, 0.12 for balanced, 0.15 for quality and 0.18 for
  // ultra, and HEVC takes three quarters of the result. Performance halves each side, so 1280x720
  // becomes 640x360, whose 414720 is raised to 800000. Quality with H.264 brings 2560x1440 down to
  // 1920x1080, while HEVC keeps it. At 3840x2160 the caps apply: ultra H.264 would reach about
  // 89.6 million and stops at 48000000, and quality HEVC would reach about 56 million and stops at
  // 36000000.
  const Case cases[] = {
      {P::balanced, C::h264, 1920, 1080, StreamDynamicRange::sdr, 1920, 1080, 30, 45,
       static_cast<int>(30.0 * 1920 * 1080 * 0.12), "H264_Main_AutoLevel"},
      {P::quality, C::hevc, 3840, 2160, StreamDynamicRange::sdr, 3840, 2160, 60, 90, 36000000,
       "HEVC_Main_AutoLevel"},
      {P::quality, C::hevc, 1920, 1080, StreamDynamicRange::sdr, 1920, 1080, 60, 90,
       static_cast<int>(0.75 * (60.0 * 1920 * 1080 * 0.15)), "HEVC_Main_AutoLevel"},
      {P::performance, C::h264, 1920, 1080, StreamDynamicRange::sdr, 960, 540, 30, 45,
       static_cast<int>(30.0 * 960 * 540 * 0.06), "H264_Baseline_AutoLevel"},
      {P::performance, C::h264, 1280, 720, StreamDynamicRange::sdr, 640, 360, 30, 45, 800000,
       "H264_Baseline_AutoLevel"},
      {P::ultra, C::hevc, 1920, 1080, StreamDynamicRange::hdr10, 1920, 1080, 60, 90,
       static_cast<int>(0.75 * (60.0 * 1920 * 1080 * 0.18)), "HEVC_Main10_AutoLevel"},
      {P::quality, C::h264, 2560, 1440, StreamDynamicRange::sdr, 1920, 1080, 60, 90, 18662400,
       "H264_High_AutoLevel"},
      {P::quality, C::hevc, 2560, 1440, StreamDynamicRange::sdr, 2560, 1440, 60, 90, 24883200,
       "HEVC_Main_AutoLevel"},
      {P::ultra, C::h264, 3840, 2160, StreamDynamicRange::sdr, 3840, 2160, 60, 90, 48000000,
       "H264_High_AutoLevel"},
  };
  for (const auto& c : cases) {
    const auto cfg =
        EncoderConfiguration::forPreset(c.preset, c.codec, c.nativeW, c.nativeH, c.range);
    SCOPED_TRACE(cfg.summaryDescription());
    EXPECT_EQ(cfg.codec, c.codec);
    EXPECT_EQ(cfg.width, c.w);
    EXPECT_EQ(cfg.height, c.h);
    EXPECT_EQ(cfg.expectedFrameRate, c.fps);
    EXPECT_EQ(cfg.maxKeyframeInterval, c.keyframes);
    EXPECT_EQ(cfg.averageBitrate, c.bitrate);
    EXPECT_EQ(cfg.profileLevel, c.profile);
    EXPECT_TRUE(cfg.realtime);
    // Without reordering, frames leave the encoder in capture order, so none is held back waiting
    // for a later one.
    EXPECT_FALSE(cfg.allowFrameReordering);
    EXPECT_EQ(cfg.dynamicRange, c.range);
  }
}

TEST(EncoderConfiguration, BitrateFloorIncludesExactlyTheFloor) {
  // 30 × w × h × 0.06 = 800000 exactly needs w × h = 444444.4…; check the neighbourhood instead.
  EXPECT_EQ(EncoderConfiguration::bitrate(P::performance, 100, 100, C::h264), 800000);
  EXPECT_EQ(EncoderConfiguration::bitrate(P::performance, 1000, 500, C::h264), 900000);
  // Both the pixel count of 10^10 and the raw rate of 3.6 x 10^10 exceed a 32-bit int, so the cap
  // has to apply before the value is narrowed.
  EXPECT_EQ(EncoderConfiguration::bitrate(P::balanced, 100000, 100000, C::h264), 24000000);
}

TEST(EncoderConfiguration, DisplayRuleForcesSdrForH264AndTruncatesPixelSize) {
  DisplayDescriptor display;
  // Fractions on both sides tell truncation from rounding, which would give 1921 and 1081.
  display.pixelSize = {1920.9, 1080.7};
  const auto h264 =
      EncoderConfiguration::forDisplay(display, P::ultra, C::h264, StreamDynamicRange::hdr10);
  EXPECT_EQ(h264.dynamicRange, StreamDynamicRange::sdr);
  EXPECT_EQ(h264.profileLevel, "H264_High_AutoLevel");
  EXPECT_EQ(h264.width, 1920);
  EXPECT_EQ(h264.height, 1080);
  const auto hevc =
      EncoderConfiguration::forDisplay(display, P::ultra, C::hevc, StreamDynamicRange::hdr10);
  // The same request with HEVC keeps HDR10, so it is the codec that forces SDR above.
  EXPECT_EQ(hevc.dynamicRange, StreamDynamicRange::hdr10);
  // forPreset keeps the requested range even for H.264.
  EXPECT_EQ(EncoderConfiguration::forPreset(P::ultra, C::h264, 10, 10, StreamDynamicRange::hdr10)
                .dynamicRange,
            StreamDynamicRange::hdr10);
}

TEST(EncoderConfiguration, SummaryText) {
  EXPECT_EQ(
      EncoderConfiguration::forPreset(P::balanced, C::h264, 1920, 1080, StreamDynamicRange::sdr)
          .summaryDescription(),
      "H264 1920\u00d71080 @30fps, 7464kbps, KF=45");
  EXPECT_EQ(
      EncoderConfiguration::forPreset(P::quality, C::hevc, 3840, 2160, StreamDynamicRange::sdr)
          .summaryDescription(),
      "HEVC 3840\u00d72160 @60fps, 36000kbps, KF=90");
}

}  // namespace
}  // namespace norvane
