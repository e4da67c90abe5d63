/*
 * Turns a quality preset and a display's size into the settings a capture stream runs with, and
 * builds the errors capture can raise. forPreset takes its pixel size from StreamScaling and its
 * frame interval from frameRate, and summaryDescription reads the result back as one line of text.
 * Each error factory pairs a kind with its raw payload and a readable sentence for what().
 */
#include "capture_engine/capture_configuration.h"

#include "shared_models/stream_scaling.h"

namespace norvane {

// Names the presets that get 60, so any other preset, including one added later, falls back to 30.
int CaptureConfiguration::frameRate(StreamQualityPreset preset) {
  return preset == StreamQualityPreset::quality || preset == StreamQualityPreset::ultra ? 60 : 30;
}

CaptureConfiguration CaptureConfiguration::forPreset(StreamQualityPreset preset,
                                                     std::int64_t displayWidth,
                                                     std::int64_t displayHeight, double scaleFactor,
                                                     bool allowsHighResolution) {
  const auto size =
      StreamScaling::scaledDimensions(preset, displayWidth, displayHeight, allowsHighResolution);
  CaptureConfiguration c;
  // The scale shrinks along with the frame: a 3840-wide display at scale 2, captured 1920 wide,
  // gets 2 * 1920 / 3840 = 1. A display width below 1 keeps the scale as given, which also avoids
  // dividing by zero.
  c.width = size.width;
  c.height = size.height;
  c.scaleFactor = displayWidth >= 1 ? scaleFactor * static_cast<double>(size.width) /
                                          static_cast<double>(displayWidth)
                                    : scaleFactor;
  c.minimumFrameInterval = MediaTime::of(1, frameRate(preset));
  c.queueDepth = 3;
  c.pixelFormat = kPixelFormatNv12VideoRange;
  c.showsCursor = true;
  c.presetsUsed = preset;
  return c;
}

std::string CaptureConfiguration::summaryDescription() const {
  // The rate is recovered from the interval, so 1/30 s reads back as 30; the cast drops any
  // fraction.
  const auto fps = static_cast<std::int64_t>(1.0 / minimumFrameInterval.seconds());
  return std::to_string(width) + "\u00d7" + std::to_string(height) + " @" + std::to_string(fps) +
         "fps, " + std::string(rawValue(presetsUsed)) + ", depth=" + std::to_string(queueDepth);
}

CaptureEngineError CaptureEngineError::displayNotFound(const std::string& displayID) {
  return {Kind::displayNotFound, displayID,
          "Display '" + displayID + "' not found in shareable content."};
}
CaptureEngineError CaptureEngineError::configurationFailed(const std::string& message) {
  return {Kind::configurationFailed, message, "Capture configuration failed: " + message};
}
CaptureEngineError CaptureEngineError::streamFailed(const std::string& message) {
  return {Kind::streamFailed, message, "Stream error: " + message};
}
CaptureEngineError CaptureEngineError::permissionDenied() {
  return {Kind::permissionDenied, {}, "Display access (X server) was denied."};
}
CaptureEngineError CaptureEngineError::alreadyCapturing() {
  return {Kind::alreadyCapturing, {}, "Capture is already running."};
}

}  // namespace norvane
