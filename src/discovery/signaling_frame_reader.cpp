/*
 * Turns bytes that arrive cut at arbitrary points into whole bodies by alternating between filling
 * a header and filling a body; the members carry a half-read frame over to the next feed() call.
 */
#include "discovery/signaling_frame_reader.h"

#include <algorithm>

namespace norvane {

void SignalingFrameReader::feed(const std::uint8_t* data, std::size_t size,
                                const Handlers& handlers) {
  std::size_t pos = 0;
  while (pos < size) {
    if (!inBody_) {
      const std::size_t take = std::min(sizeof header_ - headerFill_, size - pos);
      std::copy_n(data + pos, take, header_ + headerFill_);
      headerFill_ += take;
      pos += take;
      if (headerFill_ < sizeof header_) return;
      // Reset before the length is checked, so that after a refused length the next four bytes
      // fill a fresh header.
      headerFill_ = 0;
      length_ = (std::uint32_t{header_[0]} << 24) | (std::uint32_t{header_[1]} << 16) |
                (std::uint32_t{header_[2]} << 8) | std::uint32_t{header_[3]};
      if (length_ == 0 || length_ > kMaxBodyBytes) {
        if (handlers.onInvalidLength) handlers.onInvalidLength(length_);
        continue;
      }
      inBody_ = true;
      body_.clear();
      continue;
    }
    // Takes no more than this body lacks: with length 10, 6 bytes held and 9 arriving, 4 complete
    // it and 5 go to the next header.
    const std::size_t take = std::min<std::size_t>(length_ - body_.size(), size - pos);
    body_.append(reinterpret_cast<const char*>(data + pos), take);
    pos += take;
    if (body_.size() == length_) {
      inBody_ = false;
      std::string body;
      body.swap(body_);
      if (handlers.onBody) handlers.onBody(std::move(body));
    }
  }
}

}  // namespace norvane
