/*
 * Supplies the framing policy that specialises FramedSession for a TCP socket: a header encoded
 * from tag and size, socket options, and a reader that turns raw bytes into delivered frames.
 * Options and reader are both built from the same limits.
 */
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "async/framed_session.h"
#include "json/bytes.h"
#include "transport/lan_frame_reader.h"

namespace norvane {

// The data connection's frames (tag, length, payload) for a framed session.
struct LANFraming {
  using Header = LANFrameHeader;
  using Tag = std::uint8_t;
  using Limits = LANFrameLimits;
  using Reader = LANFrameReader;
  using OnFrame = std::function<void(std::uint64_t generation, std::uint8_t tag, Bytes payload)>;

  static Header header(Tag tag, std::size_t size) { return encodeLANFrameHeader(tag, size); }
  static FramedSessionOptions options(const Limits& limits);
  static Reader makeReader(const Limits& limits) { return Reader(limits); }
  template <class Deliver>
  static std::optional<std::string> feed(Reader& reader, const std::uint8_t* data, std::size_t size,
                                         const Deliver& deliver) {
    // The reader returns a value only for a length it rejects; that becomes the error text, while
    // nullopt means the chunk was accepted.
    if (auto invalid = reader.feed(data, size, deliver)) {
      return "Received invalid frame payload length: " + std::to_string(*invalid);
    }
    return std::nullopt;
  }
};

// One TCP connection of the data port.
using LANSocketSession = FramedSession<asio::ip::tcp::socket, LANFraming>;
// The one instantiation is in lan_socket_session.cpp; without it, code using this alias would not
// link.
extern template class FramedSession<asio::ip::tcp::socket, LANFraming>;

}  // namespace norvane
