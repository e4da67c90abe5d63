/*
 * Checks how a capture configuration follows from a preset, a source size and a scale, the text of
 * capture errors, and a bounded frame pool. The configuration cases share one table, while the
 * pool test is a single sequence whose steps depend on which frames are still held.
 */
#include "capture_engine/capture_configuration.h"

#include <gtest/gtest.h>

#include "capture_engine/video_frame.h"

namespace norvane {
namespace {

TEST(CaptureConfiguration, ForPresetAndSummary) {
  struct Case {
    StreamQualityPreset preset;
    std::int64_t w, h;
    double scale;
    bool high;
    std::int64_t ew, eh;
    double escale;
    const char* summary;
  };
  // The expected scale is the given one times output width over source width: 2560 reduced to 1920
  // turns 1.0 into 0.75, and 1920 halved to 960 turns 2.0 into 1.0. A zero width has no such
  // ratio, so 1.5 stays.
  const Case cases[] = {
      {StreamQualityPreset::balanced, 1920, 1080, 1.0, false, 1920, 1080, 1.0,
       "1920\u00d71080 @30fps, balanced, depth=3"},
      {StreamQualityPreset::performance, 1920, 1080, 2.0, false, 960, 540, 1.0,
       "960\u00d7540 @30fps, performance, depth=3"},
      {StreamQualityPreset::quality, 2560, 1440, 1.0, false, 1920, 1080, 0.75,
       "1920\u00d71080 @60fps, quality, depth=3"},
      {StreamQualityPreset::quality, 2560, 1440, 1.0, true, 2560, 1440, 1.0,
       "2560\u00d71440 @60fps, quality, depth=3"},
      {StreamQualityPreset::ultra, 0, 0, 1.5, false, 0, 0, 1.5, "0\u00d70 @60fps, ultra, depth=3"},
  };
  for (const auto& c : cases) {
    const auto cfg = CaptureConfiguration::forPreset(c.preset, c.w, c.h, c.scale, c.high);
    EXPECT_EQ(cfg.width, c.ew);
    EXPECT_EQ(cfg.height, c.eh);
    EXPECT_DOUBLE_EQ(cfg.scaleFactor, c.escale);
    EXPECT_EQ(cfg.queueDepth, 3);
    EXPECT_EQ(cfg.pixelFormat, 0x34323076u);  // '420v'
    EXPECT_TRUE(cfg.showsCursor);
    EXPECT_EQ(cfg.presetsUsed, c.preset);
    EXPECT_EQ(cfg.summaryDescription(), c.summary);
  }
}

TEST(CaptureEngineError, Descriptions) {
  EXPECT_STREQ(CaptureEngineError::displayNotFound("5").what(),
               "Display '5' not found in shareable content.");
  EXPECT_STREQ(CaptureEngineError::configurationFailed("Frame rate must be positive.").what(),
               "Capture configuration failed: Frame rate must be positive.");
  EXPECT_STREQ(CaptureEngineError::streamFailed("gone").what(), "Stream error: gone");
  EXPECT_STREQ(CaptureEngineError::permissionDenied().what(),
               "Display access (X server) was denied.");
  EXPECT_STREQ(CaptureEngineError::alreadyCapturing().what(), "Capture is already running.");
}

TEST(FrameBufferPool, BoundedAndReused) {
  FrameBufferPool pool(2);
  auto a = pool.acquire(64, 32);
  auto b = pool.acquire(64, 32);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(pool.acquire(64, 32));  // both still downstream: the frame is skipped
  // Noted before the release, to show that the next frame reuses the same memory.
  const std::uint8_t* pixels = a->y;
  a.reset();
  auto c = pool.acquire(64, 32);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->y, pixels);
  // Chroma follows the 32 luma rows in the same buffer, at an offset counted in yStride, not in
  // the width.
  EXPECT_EQ(c->uv, c->y + c->yStride * 32);
  EXPECT_EQ(pool.allocatedBuffers(), 2u);
  // A frame may outlive its pool.
  {
    FrameBufferPool gone(1);
    // The assignment releases the old frame to the first pool. The new one outlives its own pool
    // at the brace, and the reset below must still release it.
    c = gone.acquire(8, 8);
  }
  c.reset();
}

}  // namespace
}  // namespace norvane
