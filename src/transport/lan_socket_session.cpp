#include "transport/lan_socket_session.h"

#include "transport/lan_frame_reader.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/experimental/as_tuple.hpp>

namespace norvane {

namespace {
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// Size of one socket read.
constexpr std::size_t kReadChunk = 256 * 1024;

// TCP keepalive: idle 5 s, probes every 5 s, 2 probes.
constexpr int kKeepAliveIdleSeconds = 5;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbeCount = 2;
}  // namespace

Bytes encodeLANFrame(std::uint8_t tag, const std::uint8_t* payload, std::size_t size) {
  Bytes frame(LANFrameLimits::kHeaderSize + size);
  frame[0] = tag;
  const auto len = static_cast<std::uint32_t>(size);
  frame[1] = static_cast<std::uint8_t>(len >> 24);
  frame[2] = static_cast<std::uint8_t>(len >> 16);
  frame[3] = static_cast<std::uint8_t>(len >> 8);
  frame[4] = static_cast<std::uint8_t>(len);
  if (size > 0) std::copy(payload, payload + size, frame.begin() + LANFrameLimits::kHeaderSize);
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
      handlers_(std::move(handlers)) {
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
  asio::co_spawn(
      strand_, [self = shared_from_this()]() { return self->readLoop(); }, asio::detached);
}

asio::awaitable<void> LANSocketSession::readLoop() {
  // On the strand: a cancel() may already be closing the socket there.
  applySocketOptions();
  LANFrameReader reader(limits_);
  std::vector<std::uint8_t> buffer(kReadChunk);
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), kTuple);
    if (n > 0) {
      // Frames are delivered one at a time before the next read is issued, so a slow receiver
      // slows the reading of the stream.
      auto invalid = reader.feed(buffer.data(), n, [&](std::uint8_t tag, Bytes payload) {
        if (isOpen() && handlers_.onFrame) handlers_.onFrame(generation_, tag, std::move(payload));
      });
      if (invalid) {
        finish("Received invalid frame payload length: " + std::to_string(*invalid));
        co_return;
      }
      if (!isOpen()) co_return;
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

bool LANSocketSession::send(std::uint8_t tag, const Bytes& payload, SendCompletion completion) {
  Bytes frame = encodeLANFrame(tag, payload.data(), payload.size());
  bool overflow = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    if (queuedBytes_ + frame.size() > limits_.maxQueuedWriteBytes) {
      overflow = true;
    } else {
      queuedBytes_ += frame.size();
      writes_.push_back(PendingWrite{std::move(frame), std::move(completion)});
    }
  }
  if (overflow) {
    // A peer that stops reading must not make us buffer without bound.
    asio::post(strand_,
               [self = shared_from_this()] { self->finish("write queue limit exceeded"); });
    return false;
  }
  asio::post(strand_, [self = shared_from_this()] { self->writeNext(); });
  return true;
}

void LANSocketSession::writeNext() {
  const Bytes* frame = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (writing_ || writes_.empty() || !open_) return;
    writing_ = true;
    frame = &writes_.front().frame;
  }
  asio::async_write(
      socket_, asio::buffer(*frame),
      asio::bind_executor(strand_, [self = shared_from_this()](asio::error_code ec, std::size_t) {
        PendingWrite done;
        {
          std::lock_guard lock(self->mutex_);
          done = std::move(self->writes_.front());
          self->writes_.pop_front();
          self->queuedBytes_ -= done.frame.size();
          self->writing_ = false;
        }
        if (done.completion) {
          done.completion(ec ? std::optional<std::string>(ec.message()) : std::nullopt);
        }
        if (ec) {
          self->finish(ec == asio::error::operation_aborted
                           ? std::nullopt
                           : std::optional<std::string>(ec.message()));
          return;
        }
        self->writeNext();
      }));
}

void LANSocketSession::finish(std::optional<std::string> error) {
  std::deque<PendingWrite> abandoned;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    if (!reported_) {
      reported_ = true;
      report = true;
    }
    // Writes not yet handed to the socket are dropped; the one in flight completes by itself.
    if (writing_ && !writes_.empty()) {
      auto inFlight = std::move(writes_.front());
      writes_.pop_front();
      abandoned.swap(writes_);
      writes_.push_front(std::move(inFlight));
    } else {
      abandoned.swap(writes_);
    }
    for (const auto& w : abandoned) queuedBytes_ -= w.frame.size();
  }
  for (auto& w : abandoned) {
    if (w.completion) w.completion(std::string("connection closed"));
  }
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
  {
    std::lock_guard lock(mutex_);
    reported_ = true;  // the owner asked for it: no report back
  }
  asio::post(strand_, [self = shared_from_this()] { self->finish(std::nullopt); });
}

bool LANSocketSession::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t LANSocketSession::queuedBytes() const {
  std::lock_guard lock(mutex_);
  return queuedBytes_;
}

}  // namespace norvane
