#pragma once

#include <asio.hpp>

#include <chrono>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// Builds one frame as a single contiguous buffer.
Bytes encodeLANFrame(std::uint8_t tag, const std::uint8_t* payload, std::size_t size);

// One TCP connection of the data port. All reads, dispatches and write completions run on the
// session's own strand, one at a time; the next header is read only after the frame handler has
// returned, so a slow receiver slows the reading of the stream.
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

  // Applies the socket options and starts the read loop.
  void start();
  // Queues one frame. False when the session is no longer open; the completion is then not called.
  bool send(std::uint8_t tag, const Bytes& payload, SendCompletion completion);
  // Closes the socket; pending completions report the cancellation. No handler is called.
  void cancel();

  bool isOpen() const;
  std::uint64_t generation() const noexcept { return generation_; }
  std::size_t queuedBytes() const;
  std::string remoteAddress() const { return remoteAddress_; }

 private:
  LANSocketSession(asio::ip::tcp::socket socket, std::uint64_t generation, LANFrameLimits limits,
                   Handlers handlers);

  asio::awaitable<void> readLoop();
  void writeNext();
  void finish(std::optional<std::string> error);
  void applySocketOptions();

  struct PendingWrite {
    Bytes frame;
    SendCompletion completion;
  };

  asio::ip::tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  const std::uint64_t generation_;
  const LANFrameLimits limits_;
  Handlers handlers_;
  std::string remoteAddress_;

  mutable std::mutex mutex_;
  bool open_ = true;
  bool writing_ = false;
  bool reported_ = false;
  std::size_t queuedBytes_ = 0;
  std::deque<PendingWrite> writes_;
};

}  // namespace norvane
