/*
 * Writes a body's length as the four big-endian bytes that SignalingFrameReader decodes (300 gives
 * 0, 0, 1, 44), and instantiates the framed session for signaling.
 */
#include "discovery/signaling_connection.h"

namespace norvane {

SignalingFraming::Header SignalingFraming::header(Tag, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

template class FramedSession<SignalingStream, SignalingFraming>;

}  // namespace norvane
