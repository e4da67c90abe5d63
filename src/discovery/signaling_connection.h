#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "async/framed_session.h"
#include "discovery/signaling_frame_reader.h"
#include "discovery/signaling_tls.h"

namespace norvane {

// One signaling frame as the intake hands it on: its body, or none when the header announced a
// length out of range (that header alone was skipped).
struct SignalingFrame {
  std::optional<std::string> body;
  std::uint32_t length = 0;
};

// Signaling frames (length, body) for a framed session.
struct SignalingFraming {
  using Header = std::array<std::uint8_t, 4>;
  struct Tag {};
  using Limits = FramedSessionOptions;
  using Reader = SignalingFrameReader;
  using OnFrame = std::function<void(std::uint64_t connectionID, SignalingFrame frame)>;

  static Header header(Tag, std::size_t size);
  static FramedSessionOptions options(const Limits& limits) { return limits; }
  static Reader makeReader(const Limits&) { return Reader({}); }
  template <class Deliver>
  static std::optional<std::string> feed(Reader& reader, const std::uint8_t* data, std::size_t size,
                                         const Deliver& deliver) {
    reader.feed(data, size,
                {[&](std::string body) {
                   const auto length = static_cast<std::uint32_t>(body.size());
                   deliver(SignalingFrame{std::move(body), length});
                 },
                 [&](std::uint32_t length) {
                   deliver(SignalingFrame{std::nullopt, length});
                 }});
    // A bad frame never breaks the stream: the reader resynchronises on the next header.
    return std::nullopt;
  }
};

// One signaling connection, accepted or outgoing, plain or TLS; its generation is the connection's
// id.
using SignalingConnection = FramedSession<SignalingStream, SignalingFraming>;
extern template class FramedSession<SignalingStream, SignalingFraming>;

}  // namespace norvane
