#include "transport/lan_socket_session.h"

namespace norvane {

namespace {
// Size of one socket read.
constexpr std::size_t kReadChunk = 256 * 1024;

// TCP keepalive: idle 5 s, probes every 5 s, 2 probes.
constexpr FramedSessionOptions::KeepAlive kKeepAlive{5, 5, 2};
}  // namespace

FramedSessionOptions LANFraming::options(const Limits& limits) {
  return {.maxQueuedWriteBytes = limits.maxQueuedWriteBytes,
          .readChunkBytes = kReadChunk,
          .noDelay = true,
          .notSentLowWatermark = limits.notSentLowWatermark,
          .keepAlive = kKeepAlive};
}

template class FramedSession<asio::ip::tcp::socket, LANFraming>;

}  // namespace norvane
