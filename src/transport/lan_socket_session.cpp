#include "transport/lan_socket_session.h"

#include "async/as_tuple.h"
#include "transport/lan_frame_reader.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace norvane {

namespace {
// Size of one socket read.
constexpr std::size_t kReadChunk = 256 * 1024;
// Frames handed to the socket in one gathered write at most (two buffers each).
constexpr std::size_t kMaxFramesPerWrite = 16;

// TCP keepalive: idle 5 s, probes every 5 s, 2 probes.
constexpr int kKeepAliveIdleSeconds = 5;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbeCount = 2;
}  // namespace

LANFrameHeader encodeLANFrameHeader(std::uint8_t tag, std::size_t payloadSize) {
  const auto len = static_cast<std::uint32_t>(payloadSize);
  return {tag, static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
          static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

Bytes encodeLANFrame(std::uint8_t tag, const std::uint8_t* payload, std::size_t size) {
  const LANFrameHeader header = encodeLANFrameHeader(tag, size);
  // Sized once and copied with memcpy: g++ 12 at -O3 misreads an insert after the header as
  // writing past it (-Warray-bounds).
  Bytes frame(header.size() + size);
  std::memcpy(frame.data(), header.data(), header.size());
  if (size > 0) std::memcpy(frame.data() + header.size(), payload, size);
  return frame;
}

std::shared_ptr<LANSocketSession> LANSocketSession::create(asio::ip::tcp::socket socket,
                                                           std::uint64_t generation,
                                                           LANFrameLimits limits,
                                                           Handlers handlers) {
  return std::shared_ptr<LANSocketSession>(
      new LANSocketSession(std::move(socket), generation, limits, std::move(handlers)));
}

LANSocketSession::LANSocketSession(asio::ip::tcp::socket socket, std::uint64_t generation,
                                   LANFrameLimits limits, Handlers handlers)
    : socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      generation_(generation),
      limits_(limits),
      handlers_(std::move(handlers)),
      wakeWriter_(strand_, asio::steady_timer::time_point::max()) {
  asio::error_code ec;
  auto endpoint = socket_.remote_endpoint(ec);
  if (!ec) remoteAddress_ = endpoint.address().to_string();
}

void LANSocketSession::applySocketOptions() {
  asio::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  socket_.set_option(asio::socket_base::keep_alive(true), ec);
  const int fd = socket_.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbeCount, sizeof(int));
  if (limits_.notSentLowWatermark > 0) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limits_.notSentLowWatermark, sizeof(int));
  }
}

void LANSocketSession::start() {
  auto self = shared_from_this();
  asio::co_spawn(
      strand_, [self] { return self->readLoop(); }, asio::detached);
  asio::co_spawn(
      strand_, [self] { return self->writeLoop(); }, asio::detached);
}

asio::awaitable<void> LANSocketSession::readLoop() {
  if (!open_) co_return;
  // On the strand: a cancel() may already be closing the socket there.
  applySocketOptions();
  LANFrameReader reader(limits_);
  std::vector<std::uint8_t> buffer(kReadChunk);
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), kTuple);
    if (n > 0) {
      auto invalid = reader.feed(buffer.data(), n, [&](std::uint8_t tag, Bytes payload) {
        if (open_ && handlers_.onFrame) handlers_.onFrame(generation_, tag, std::move(payload));
      });
      if (invalid) {
        finish("Received invalid frame payload length: " + std::to_string(*invalid));
        co_return;
      }
      if (!open_) co_return;
    }
    if (ec) {
      // The end of the stream is a clean close; a payload it cut short is never delivered.
      if (ec == asio::error::eof || ec == asio::error::operation_aborted) {
        finish(std::nullopt);
      } else {
        finish(ec.message());
      }
      co_return;
    }
  }
}

asio::awaitable<void> LANSocketSession::writeLoop() {
  std::vector<asio::const_buffer> buffers;
  while (open_) {
    if (writes_.empty()) {
      // Ends cancelled by an append or by the end of the session.
      co_await wakeWriter_.async_wait(kTuple);
      continue;
    }
    // What waits goes out in one gathered write; the frames stay at the front of the queue
    // while they are written, so that finish() keeps them.
    inFlight_ = std::min(writes_.size(), kMaxFramesPerWrite);
    buffers.clear();
    for (std::size_t i = 0; i < inFlight_; ++i) {
      buffers.push_back(asio::buffer(writes_[i].header));
      buffers.push_back(asio::buffer(writes_[i].payload));
    }
    auto [ec, n] = co_await asio::async_write(socket_, buffers, kTuple);
    for (std::size_t i = std::exchange(inFlight_, 0); i > 0; --i) {
      PendingWrite done = std::move(writes_.front());
      writes_.pop_front();
      complete(done, ec ? std::optional<std::string>(ec.message()) : std::nullopt);
    }
    if (ec) {
      finish(ec == asio::error::operation_aborted ? std::nullopt
                                                  : std::optional<std::string>(ec.message()));
      co_return;
    }
  }
}

bool LANSocketSession::send(std::uint8_t tag, Bytes payload, SendCompletion completion) {
  if (!open_) return false;
  PendingWrite write{encodeLANFrameHeader(tag, payload.size()), std::move(payload),
                     std::move(completion)};
  const std::size_t size = write.size();
  if (queuedBytes_.fetch_add(size) + size > limits_.maxQueuedWriteBytes) {
    queuedBytes_ -= size;
    // A peer that stops reading must not make us buffer without bound.
    asio::post(strand_,
               [self = shared_from_this()] { self->finish("write queue limit exceeded"); });
    return false;
  }
  asio::post(strand_, [self = shared_from_this(), write = std::move(write)]() mutable {
    self->enqueue(std::move(write));
  });
  return true;
}

void LANSocketSession::enqueue(PendingWrite write) {
  if (!open_) {
    complete(write, std::string("connection closed"));
    return;
  }
  writes_.push_back(std::move(write));
  wakeWriter_.cancel_one();
}

void LANSocketSession::complete(PendingWrite& write, std::optional<std::string> error) {
  queuedBytes_ -= write.size();
  if (write.completion) write.completion(std::move(error));
}

void LANSocketSession::finish(std::optional<std::string> error) {
  open_ = false;
  const bool report = !reported_.exchange(true);
  // Writes not yet handed to the socket are dropped; those in flight (the front, while the
  // writer is in async_write) complete by themselves once the socket is closed. Erasing at the
  // end leaves them where their buffers are.
  const auto kept =
      writes_.begin() + static_cast<std::ptrdiff_t>(std::min(inFlight_, writes_.size()));
  std::vector<PendingWrite> abandoned(std::make_move_iterator(kept),
                                      std::make_move_iterator(writes_.end()));
  writes_.erase(kept, writes_.end());
  for (auto& w : abandoned) complete(w, std::string("connection closed"));
  wakeWriter_.cancel();
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  if (!report) return;
  if (error) {
    if (handlers_.onFailed) handlers_.onFailed(generation_, *error);
  } else if (handlers_.onClosed) {
    handlers_.onClosed(generation_);
  }
}

void LANSocketSession::cancel() {
  reported_ = true;  // the owner asked for it: no report back
  asio::post(strand_, [self = shared_from_this()] { self->finish(std::nullopt); });
}

}  // namespace norvane
