#pragma once

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json/bytes.h"

namespace norvane {

// Framing of the LAN data connection: a 1-byte channel tag, a 4-byte big-endian payload length,
// then the payload; frames follow each other back to back.
struct LANFrameLimits {
  static constexpr std::size_t kHeaderSize = 5;
  // Largest payload a receiver accepts; a larger announced length fails the connection.
  static constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;

  // Payloads on `discardTag` above `discardAbove` bytes are read and thrown away in chunks
  // instead of being buffered whole (the control channel carries small JSON only).
  std::optional<std::uint8_t> discardTag;
  std::size_t discardAbove = 128 * 1024;
  // Payloads on this tag are read and thrown away whatever their size (the host reads nothing on
  // its video channel, so a peer's video must not be buffered).
  std::optional<std::uint8_t> ignoredTag;
  // Bytes queued for writing beyond which the connection is failed rather than buffering more.
  std::size_t maxQueuedWriteBytes = 64 * 1024 * 1024;
  // Kernel send-buffer backlog kept small so queued bytes stay visible to the sender.
  int notSentLowWatermark = 64 * 1024;
  // An accepted connection still unpromoted (its control channel has not authenticated) this
  // long after it was accepted is closed, so no stranger can park on the data port.
  std::chrono::milliseconds authenticationDeadline{30000};
};

using LANFrameHeader = std::array<std::uint8_t, LANFrameLimits::kHeaderSize>;

LANFrameHeader encodeLANFrameHeader(std::uint8_t tag, std::size_t payloadSize);
// Builds one frame as a single contiguous buffer (for peers written by hand, such as tests).
Bytes encodeLANFrame(std::uint8_t tag, const std::uint8_t* payload, std::size_t size);

// One TCP connection of the data port: a reader coroutine and a writer coroutine on the session's
// strand, and state only they touch. The reader hands each frame to the frame handler before it
// reads on, so a slow receiver slows the reading of the stream. send() may be called from any
// thread: it counts the bytes at once (the bound and the owner's backpressure decisions read that
// count) and appends the frame on the strand, where a timer wakes the sleeping writer. A frame's
// header and payload go out as two buffers, and what waits goes out in one gathered write; the
// payload is never copied.
class LANSocketSession : public std::enable_shared_from_this<LANSocketSession> {
 public:
  using SendCompletion = std::function<void(std::optional<std::string> error)>;

  struct Handlers {
    std::function<void(std::uint64_t generation, std::uint8_t tag, Bytes payload)> onFrame;
    // The stream ended cleanly, or was cancelled by us.
    std::function<void(std::uint64_t generation)> onClosed;
    // A protocol violation or an I/O error; the text describes it.
    std::function<void(std::uint64_t generation, std::string error)> onFailed;
  };

  static std::shared_ptr<LANSocketSession> create(asio::ip::tcp::socket socket,
                                                  std::uint64_t generation, LANFrameLimits limits,
                                                  Handlers handlers);

  // Applies the socket options and starts the reader and the writer.
  void start();
  // Queues one frame. False when the session is no longer open or the queued bytes would pass
  // their bound (which fails the session); the completion is then not called. Otherwise the
  // completion is called on the strand once the frame was written or abandoned.
  bool send(std::uint8_t tag, Bytes payload, SendCompletion completion);
  // Closes the socket; pending completions report the cancellation. No handler is called.
  void cancel();

  bool isOpen() const { return open_; }
  std::uint64_t generation() const noexcept { return generation_; }
  // Frame bytes accepted by send() and not yet written or abandoned.
  std::size_t queuedBytes() const { return queuedBytes_; }
  std::string remoteAddress() const { return remoteAddress_; }

 private:
  struct PendingWrite {
    LANFrameHeader header;
    Bytes payload;
    SendCompletion completion;

    std::size_t size() const { return header.size() + payload.size(); }
  };

  LANSocketSession(asio::ip::tcp::socket socket, std::uint64_t generation, LANFrameLimits limits,
                   Handlers handlers);

  asio::awaitable<void> readLoop();
  asio::awaitable<void> writeLoop();
  // On the strand.
  void enqueue(PendingWrite write);
  void complete(PendingWrite& write, std::optional<std::string> error);
  void finish(std::optional<std::string> error);
  void applySocketOptions();

  asio::ip::tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  const std::uint64_t generation_;
  const LANFrameLimits limits_;
  Handlers handlers_;
  std::string remoteAddress_;

  // Read from any thread.
  std::atomic<bool> open_{true};
  std::atomic<bool> reported_{false};
  std::atomic<std::size_t> queuedBytes_{0};

  // On the strand only. The writer sleeps on the timer while the queue is empty; an append or the
  // end cancels the wait.
  asio::steady_timer wakeWriter_;
  std::deque<PendingWrite> writes_;
  // How many frames at the front of writes_ are in async_write.
  std::size_t inFlight_ = 0;
};

}  // namespace norvane
