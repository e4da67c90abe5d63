#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "json/bytes.h"
#include "transport/lan_socket_session.h"

namespace norvane {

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
