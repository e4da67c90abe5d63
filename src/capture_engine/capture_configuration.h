/*
 * Holds the plain values that describe a capture: its settings, its state, its running counts and
 * its errors. A configuration is normally built by forPreset from a preset and a display size, and
 * can then be compared or summarised as text. Errors are thrown as one exception type whose kind
 * tells the cases apart.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "capture_engine/media_time.h"
#include "json/date.h"
#include "shared_models/session_models.h"

namespace norvane {

// FourCC of 8-bit bi-planar 4:2:0 video range: the NV12 our frames carry.
inline constexpr std::uint32_t kPixelFormatNv12VideoRange = 0x34323076;  // '420v'

// The defaults alone are not a usable capture size: width and height stay 0 until forPreset or the
// caller fills them in.
struct CaptureConfiguration {
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Relates to the captured frame, not the display: forPreset reduces it by the same ratio as the
  // width.
  double scaleFactor = 1;
  // The inverse of the frame rate: forPreset stores 1/60 s or 1/30 s here.
  MediaTime minimumFrameInterval;
  std::int64_t queueDepth = 3;
  std::uint32_t pixelFormat = kPixelFormatNv12VideoRange;
  bool showsCursor = true;
  StreamQualityPreset presetsUsed = StreamQualityPreset::balanced;

  static CaptureConfiguration forPreset(StreamQualityPreset preset, std::int64_t displayWidth,
                                        std::int64_t displayHeight, double scaleFactor,
                                        bool allowsHighResolution);
  static int frameRate(StreamQualityPreset preset);

  // "1920×1080 @30fps, balanced, depth=3"
  std::string summaryDescription() const;

  // Compares every field, so two configurations with the same pixels and rate still differ if
  // their presets do.
  bool operator==(const CaptureConfiguration&) const = default;
};

enum class CaptureState { stopped, starting, running, failed, permissionBlocked };
NORVANE_STRING_ENUM(CaptureState, stopped, starting, running, failed, permissionBlocked)

struct CaptureDiagnostics {
  std::uint64_t capturedFrames = 0;
  std::uint64_t droppedFrames = 0;
  std::optional<Date> lastFrameTimestamp;
  std::int64_t streamRestarts = 0;
  std::optional<std::string> currentDisplayID;
  std::optional<StreamQualityPreset> qualityPreset;

  bool operator==(const CaptureDiagnostics&) const = default;
};

// The private constructor leaves the static factories as the way to make a new error, which keeps
// kind, payload and what() in step. Branch on kind() rather than on the text.
class CaptureEngineError : public std::runtime_error {
 public:
  enum class Kind {
    displayNotFound,
    configurationFailed,
    streamFailed,
    permissionDenied,
    alreadyCapturing
  };

  static CaptureEngineError displayNotFound(const std::string& displayID);
  static CaptureEngineError configurationFailed(const std::string& message);
  static CaptureEngineError streamFailed(const std::string& message);
  static CaptureEngineError permissionDenied();
  static CaptureEngineError alreadyCapturing();

  Kind kind() const { return kind_; }
  // The identifier or message the error carries (empty for the cases without one).
  const std::string& payload() const { return payload_; }

 private:
  CaptureEngineError(Kind kind, std::string payload, const std::string& description)
      : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

}  // namespace norvane
