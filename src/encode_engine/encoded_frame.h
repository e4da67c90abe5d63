#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "capture_engine/media_time.h"
#include "json/bytes.h"
#include "json/date.h"
#include "shared_models/encoded_frame_codec.h"
#include "shared_models/host_capabilities.h"

namespace norvane {

// One compressed access unit: `data` holds NAL units each preceded by a 4-byte big-endian
// length, without parameter sets; keyframes carry those separately in Annex B form.
struct EncodedFrame {
  EncodedFrameCodec codec = EncodedFrameCodec::h264;
  Bytes data;
  bool isKeyframe = false;
  MediaTime presentationTimestamp;
  MediaTime duration;
  int width = 0;
  int height = 0;
  std::uint64_t sequenceNumber = 0;
  std::optional<Bytes> parameterSets;
  StreamDynamicRange dynamicRange = StreamDynamicRange::sdr;

  bool operator==(const EncodedFrame&) const = default;
};

enum class EncoderState { idle, configured, encoding, failed };
NORVANE_STRING_ENUM(EncoderState, idle, configured, encoding, failed)

struct EncoderDiagnostics {
  std::uint64_t encodedFrames = 0;
  std::uint64_t keyframes = 0;
  std::uint64_t encodeErrors = 0;
  std::optional<Date> lastEncodeTimestamp;
  std::optional<EncodedFrameCodec> configuredCodec;
  std::optional<int> configuredWidth;
  std::optional<int> configuredHeight;
  std::optional<int> configuredBitrate;
  int reconfigureCount = 0;

  bool operator==(const EncoderDiagnostics&) const = default;
};

class EncoderError : public std::runtime_error {
 public:
  enum class Kind { sessionCreationFailed, vtError, notConfigured, notEncoding, noImageBuffer };

  static EncoderError sessionCreationFailed(std::int32_t status, std::string reason = {});
  static EncoderError vtError(std::int32_t status);
  static EncoderError notConfigured();
  static EncoderError notEncoding();
  static EncoderError noImageBuffer();

  Kind kind() const { return kind_; }
  std::int32_t status() const { return status_; }
  // The platform's own words for a failed session build (for example which encoders were tried);
  // logged, not part of the description.
  const std::string& reason() const { return reason_; }

 private:
  EncoderError(Kind kind, std::int32_t status, const std::string& description, std::string reason)
      : std::runtime_error(description), kind_(kind), status_(status), reason_(std::move(reason)) {}
  Kind kind_;
  std::int32_t status_;
  std::string reason_;
};

class EncodedFrameReceiver {
 public:
  virtual ~EncodedFrameReceiver() = default;
  virtual void didEncode(const EncodedFrame& frame) = 0;
};

}  // namespace norvane
