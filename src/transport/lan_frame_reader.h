#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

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

// Incremental parser of the data connection's frames. Bytes go in as they arrive, in any split;
// complete frames come out in order. Memory grows only with bytes actually received, never with a
// length a header merely announces.
class LANFrameReader {
 public:
  explicit LANFrameReader(LANFrameLimits limits) : limits_(limits) {}

  using FrameHandler = std::function<void(std::uint8_t tag, Bytes payload)>;

  // Consumes `size` bytes, calling `onFrame` for each completed frame. Returns the announced length
  // when a header exceeds the payload limit; the reader is then unusable.
  std::optional<std::uint32_t> feed(const std::uint8_t* data, std::size_t size,
                                    const FrameHandler& onFrame);

  // True while a header or payload has only partly arrived.
  bool isMidFrame() const { return headerFill_ > 0 || inPayload_; }

 private:
  LANFrameLimits limits_;
  std::uint8_t header_[LANFrameLimits::kHeaderSize] = {};
  std::size_t headerFill_ = 0;
  bool inPayload_ = false;
  bool discarding_ = false;
  std::uint8_t tag_ = 0;
  std::uint32_t remaining_ = 0;
  Bytes payload_;
};

}  // namespace norvane
