#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace norvane {

// Incremental parser of signaling frames: a 4-byte big-endian body length (1 to 16384), then the
// body. A length outside that range is reported and skipped alone: the next four bytes are read as
// the next header, as the clients expect. Memory is bounded by the largest valid body.
class SignalingFrameReader {
 public:
  static constexpr std::uint32_t kMaxBodyBytes = 16384;

  struct Handlers {
    std::function<void(std::string body)> onBody;
    std::function<void(std::uint32_t length)> onInvalidLength;
  };

  explicit SignalingFrameReader(Handlers handlers) : handlers_(std::move(handlers)) {}

  void feed(const std::uint8_t* data, std::size_t size) { feed(data, size, handlers_); }
  // The same, reporting to `handlers` instead of those given at construction.
  void feed(const std::uint8_t* data, std::size_t size, const Handlers& handlers);
  bool isMidFrame() const { return headerFill_ > 0 || inBody_; }

 private:
  Handlers handlers_;
  std::uint8_t header_[4] = {};
  std::size_t headerFill_ = 0;
  bool inBody_ = false;
  std::uint32_t length_ = 0;
  std::string body_;
};

}  // namespace norvane
