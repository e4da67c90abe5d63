#pragma once

// One framed TCP connection, whatever its stream (a socket, or TLS over one) and its frame header.
// A reader coroutine and a writer coroutine on the session's strand, and state only they touch:
// no mutex. The reader hands the stream's bytes to the framing's parser and each frame to the
// owner before it reads on, so a slow owner slows the reading of the stream. send() may be called
// from any thread: it counts the bytes at once (the bound and the owner's backpressure decisions
// read that count) and appends the frame on the strand, where a timer wakes the sleeping writer. A
// frame's header and payload go out as two buffers, and what waits goes out in one gathered write;
// the payload is never copied.
//
// A stream is an Asio stream (async_read_some, async_write_some, get_executor) whose lowest_layer()
// is its TCP socket; one with an opening handshake (TLS) also has async_handshake(token).
//
// A framing supplies, for one wire format:
// - Header: the std::array<std::uint8_t, N> written before each payload;
// - Tag: what a sender names besides the payload (an empty struct when nothing);
// - Limits: the format's settings, given to create(); options(limits) gives the session's;
// - Reader and makeReader(limits): the format's incremental parser;
// - OnFrame: std::function<void(std::uint64_t generation, frame parts...)>;
// - header(tag, size): the header of a payload of `size` bytes;
// - feed(reader, data, size, deliver): parses bytes, calling deliver(frame parts...) for each
//   frame, and returns the error that ends the session if the bytes broke the format.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "async/as_tuple.h"

namespace norvane {

struct FramedSessionOptions {
  struct KeepAlive {
    int idleSeconds;
    int intervalSeconds;
    int probeCount;
  };
  // Bytes queued for writing beyond which the session is failed rather than buffering more.
  std::size_t maxQueuedWriteBytes = 64 * 1024 * 1024;
  // Size of one read from the stream.
  std::size_t readChunkBytes = 256 * 1024;
  bool noDelay = false;
  // Kernel send-buffer backlog kept small so queued bytes stay visible to the sender; 0 keeps the
  // system's.
  int notSentLowWatermark = 0;
  std::optional<KeepAlive> keepAlive;
};

template <class Stream, class Framing>
class FramedSession : public std::enable_shared_from_this<FramedSession<Stream, Framing>> {
 public:
  using Header = typename Framing::Header;
  using Tag = typename Framing::Tag;
  using Limits = typename Framing::Limits;
  using SendCompletion = std::function<void(std::optional<std::string> error)>;

  // Called on the strand, and only once start() was called.
  struct Handlers {
    typename Framing::OnFrame onFrame;
    // The stream ended cleanly, or end() was called without an error.
    std::function<void(std::uint64_t generation)> onClosed;
    // A protocol violation, an I/O error or end() with an error; the text describes it.
    std::function<void(std::uint64_t generation, std::string error)> onFailed;
  };

  static std::shared_ptr<FramedSession> create(Stream stream, std::uint64_t generation,
                                               const Limits& limits, Handlers handlers) {
    return std::shared_ptr<FramedSession>(
        new FramedSession(std::move(stream), generation, limits, std::move(handlers)));
  }

  // For streams with an opening handshake (TLS; one that has none succeeds at once): runs it on the
  // strand, closing the stream if it has not finished within `deadline`. The session is ready once
  // it succeeded; on failure it is closed and the error returned, and no handler is called. Call
  // it before start(); awaitable from any executor.
  asio::awaitable<asio::error_code> open(
      std::optional<std::chrono::steady_clock::duration> deadline = std::nullopt) {
    // Named: g++ 12 destroys a lambda made inside a co_await expression twice.
    auto run = [self = this->shared_from_this(), deadline] { return self->handshake(deadline); };
    co_return co_await asio::co_spawn(strand_, std::move(run), asio::use_awaitable);
  }

  // Completes once the peer has sent something, or the stream has closed or failed (with that
  // error); reads nothing. Tells a connection that speaks from a bare connect before any
  // handshake is run for it. Awaitable from any executor.
  asio::awaitable<asio::error_code> awaitPeerBytes() {
    // Named: g++ 12 destroys a lambda made inside a co_await expression twice.
    auto run = [self = this->shared_from_this()]() -> asio::awaitable<asio::error_code> {
      if (!self->open_) co_return asio::error::operation_aborted;
      auto [ec] =
          co_await self->stream_.lowest_layer().async_wait(asio::socket_base::wait_read, kTuple);
      co_return self->open_ ? ec : asio::error_code(asio::error::operation_aborted);
    };
    co_return co_await asio::co_spawn(strand_, std::move(run), asio::use_awaitable);
  }

  // Applies the socket options and starts the reader and the writer.
  void start() {
    started_ = true;
    auto self = this->shared_from_this();
    asio::co_spawn(
        strand_, [self] { return self->readLoop(); }, asio::detached);
    asio::co_spawn(
        strand_, [self] { return self->writeLoop(); }, asio::detached);
  }

  // Queues one frame. False when the session is no longer open or the queued bytes would pass
  // their bound (which fails the session); the completion is then not called. Otherwise the
  // completion is called on the strand once the frame was written or abandoned.
  bool send(Tag tag, std::vector<std::uint8_t> payload, SendCompletion completion) {
    if (!open_) return false;
    PendingWrite write{Framing::header(tag, payload.size()), std::move(payload),
                       std::move(completion)};
    const std::size_t size = write.size();
    if (queuedBytes_.fetch_add(size) + size > options_.maxQueuedWriteBytes) {
      queuedBytes_ -= size;
      // A peer that stops reading must not make us buffer without bound.
      asio::post(strand_,
                 [self = this->shared_from_this()] { self->finish("write queue limit exceeded"); });
      return false;
    }
    asio::post(strand_, [self = this->shared_from_this(), write = std::move(write)]() mutable {
      self->enqueue(std::move(write));
    });
    return true;
  }

  // Closes the stream; pending completions report the cancellation. No handler is called.
  void cancel() {
    reported_ = true;  // the owner asked for it: no report back
    asio::post(strand_, [self = this->shared_from_this()] { self->finish(std::nullopt); });
  }

  // Closes the stream as if it had ended: no frame is handed on after this call, and a started
  // session reports onClosed, or onFailed with `error`.
  void end(std::optional<std::string> error = std::nullopt) {
    open_ = false;
    asio::post(strand_, [self = this->shared_from_this(), error = std::move(error)]() mutable {
      self->finish(std::move(error));
    });
  }

  bool isOpen() const { return open_; }
  // Open and past its opening handshake.
  bool isReady() const { return ready_ && open_; }
  std::uint64_t generation() const noexcept { return generation_; }
  // Frame bytes accepted by send() and not yet written or abandoned.
  std::size_t queuedBytes() const { return queuedBytes_; }
  // The peer's address as the stream was handed over; empty when it had none.
  std::string remoteAddress() const { return remoteAddress_; }

 private:
  static constexpr bool kHasHandshake = requires(Stream & s) { s.async_handshake(kTuple); };
  // Frames handed to the stream in one gathered write at most (two buffers each).
  static constexpr std::size_t kMaxFramesPerWrite = 16;

  struct PendingWrite {
    Header header;
    std::vector<std::uint8_t> payload;
    SendCompletion completion;

    std::size_t size() const { return header.size() + payload.size(); }
  };

  FramedSession(Stream stream, std::uint64_t generation, const Limits& limits, Handlers handlers)
      : stream_(std::move(stream)),
        strand_(asio::make_strand(stream_.get_executor())),
        generation_(generation),
        options_(Framing::options(limits)),
        reader_(Framing::makeReader(limits)),
        handlers_(std::move(handlers)),
        wakeWriter_(strand_, asio::steady_timer::time_point::max()) {
    asio::error_code ec;
    auto endpoint = stream_.lowest_layer().remote_endpoint(ec);
    if (!ec) remoteAddress_ = endpoint.address().to_string();
  }

  // On the strand, before the first handshake or read: a cancel() may already be closing the
  // socket there.
  void applySocketOptions() {
    if (std::exchange(optionsApplied_, true)) return;
    auto& socket = stream_.lowest_layer();
    asio::error_code ec;
    if (options_.noDelay) socket.set_option(asio::ip::tcp::no_delay(true), ec);
    const int fd = socket.native_handle();
    if (const auto& keepAlive = options_.keepAlive) {
      socket.set_option(asio::socket_base::keep_alive(true), ec);
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAlive->idleSeconds, sizeof(int));
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAlive->intervalSeconds, sizeof(int));
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAlive->probeCount, sizeof(int));
    }
    if (options_.notSentLowWatermark > 0) {
      ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &options_.notSentLowWatermark, sizeof(int));
    }
  }

  asio::awaitable<asio::error_code> handshake(
      std::optional<std::chrono::steady_clock::duration> deadline) {
    asio::error_code result = asio::error::operation_aborted;
    if (open_) {
      applySocketOptions();
      if constexpr (kHasHandshake) {
        asio::steady_timer timer(strand_);
        if (deadline) {
          timer.expires_after(*deadline);
          timer.async_wait([self = this->shared_from_this()](asio::error_code ec) {
            if (!ec) self->finish(std::nullopt);
          });
        }
        auto [ec] = co_await stream_.async_handshake(kTuple);
        timer.cancel();
        result = open_ ? ec : asio::error_code(asio::error::operation_aborted);
      } else {
        result.clear();
      }
    }
    if (result) {
      finish(std::nullopt);
    } else {
      ready_ = true;
    }
    co_return result;
  }

  asio::awaitable<void> readLoop() {
    if (!open_) co_return;
    applySocketOptions();
    // A peer that has sent nothing costs no buffer: the first read takes one byte, and the
    // buffer comes with it.
    std::uint8_t first = 0;
    std::vector<std::uint8_t> buffer;
    auto deliver = [this](auto&&... frame) {
      if (open_ && handlers_.onFrame) {
        handlers_.onFrame(generation_, std::forward<decltype(frame)>(frame)...);
      }
    };
    for (;;) {
      const bool firstRead = buffer.empty();
      const auto into = firstRead ? asio::buffer(&first, 1) : asio::buffer(buffer);
      auto [ec, n] = co_await stream_.async_read_some(into, kTuple);
      if (n > 0) {
        if (auto broken = Framing::feed(reader_, firstRead ? &first : buffer.data(), n, deliver)) {
          finish(std::move(broken));
          co_return;
        }
        if (!open_) co_return;
        if (firstRead) buffer.resize(options_.readChunkBytes);
      }
      if (ec) {
        // The end of the stream is a clean close; a frame it cut short is never delivered.
        if (ec == asio::error::eof || ec == asio::error::operation_aborted) {
          finish(std::nullopt);
        } else {
          finish(ec.message());
        }
        co_return;
      }
    }
  }

  asio::awaitable<void> writeLoop() {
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
      auto [ec, n] = co_await asio::async_write(stream_, buffers, kTuple);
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

  // On the strand.
  void enqueue(PendingWrite write) {
    if (!open_) {
      complete(write, std::string("connection closed"));
      return;
    }
    writes_.push_back(std::move(write));
    wakeWriter_.cancel_one();
  }

  void complete(PendingWrite& write, std::optional<std::string> error) {
    queuedBytes_ -= write.size();
    if (write.completion) write.completion(std::move(error));
  }

  void finish(std::optional<std::string> error) {
    open_ = false;
    // Before start() the caller of open() learns the outcome; nothing is reported.
    const bool report = !reported_.exchange(true) && started_;
    // Writes not yet handed to the stream are dropped; those in flight (the front, while the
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
    stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    stream_.lowest_layer().close(ec);
    if (!report) return;
    if (error) {
      if (handlers_.onFailed) handlers_.onFailed(generation_, *error);
    } else if (handlers_.onClosed) {
      handlers_.onClosed(generation_);
    }
  }

  Stream stream_;
  asio::strand<asio::any_io_executor> strand_;
  const std::uint64_t generation_;
  const FramedSessionOptions options_;
  typename Framing::Reader reader_;
  Handlers handlers_;
  std::string remoteAddress_;

  // Read from any thread.
  std::atomic<bool> open_{true};
  std::atomic<bool> ready_{!kHasHandshake};
  std::atomic<bool> started_{false};
  std::atomic<bool> reported_{false};
  std::atomic<std::size_t> queuedBytes_{0};

  // On the strand only. The writer sleeps on the timer while the queue is empty; an append or the
  // end cancels the wait.
  asio::steady_timer wakeWriter_;
  std::deque<PendingWrite> writes_;
  // How many frames at the front of writes_ are in async_write.
  std::size_t inFlight_ = 0;
  bool optionsApplied_ = false;
};

}  // namespace norvane
