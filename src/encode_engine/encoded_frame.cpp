/*
 * Errors are built only through these factories because the constructor is private, which ties
 * each kind to its message. Failures with a platform status repeat it in the text; the others
 * carry status 0.
 */
#include "encode_engine/encoded_frame.h"

namespace norvane {

EncoderError EncoderError::sessionCreationFailed(std::int32_t status, std::string reason) {
  return {Kind::sessionCreationFailed, status,
          "VTCompressionSession creation failed (OSStatus " + std::to_string(status) + ").",
          std::move(reason)};
}
EncoderError EncoderError::vtError(std::int32_t status) {
  // A status of -5 makes what() end in "(OSStatus -5)."; the reason stays empty.
  return {Kind::vtError,
          status,
          "VideoToolbox encode error (OSStatus " + std::to_string(status) + ").",
          {}};
}
EncoderError EncoderError::notConfigured() {
  return {Kind::notConfigured, 0, "Encoder is not configured.", {}};
}
EncoderError EncoderError::notEncoding() {
  return {Kind::notEncoding, 0, "Encoder is not currently encoding.", {}};
}
EncoderError EncoderError::noImageBuffer() {
  return {Kind::noImageBuffer, 0, "Sample buffer contains no image buffer.", {}};
}

}  // namespace norvane
