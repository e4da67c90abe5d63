/*
 * Builds the LAN connection's frames and takes a received byte stream apart again. feed()
 * alternates between collecting a header and counting down its payload, and keeps its position in
 * the members between calls.
 */
#include "transport/lan_frame_reader.h"

#include <algorithm>
#include <cstring>

namespace norvane {

// The size must fit in 32 bits. A payload of 300 bytes gives the tag followed by 0, 0, 1, 44.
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
  // An empty payload may come with a null pointer, which memcpy must not get.
  if (size > 0) std::memcpy(frame.data() + header.size(), payload, size);
  return frame;
}

std::optional<std::uint32_t> LANFrameReader::feed(const std::uint8_t* data, std::size_t size,
                                                  const FrameHandler& onFrame) {
  std::size_t pos = 0;
  // The second condition completes an empty frame whose header ended the input; otherwise it would
  // wait for the next call.
  while (pos < size || (inPayload_ && remaining_ == 0)) {
    if (!inPayload_) {
      const std::size_t take = std::min(LANFrameLimits::kHeaderSize - headerFill_, size - pos);
      std::copy_n(data + pos, take, header_ + headerFill_);
      headerFill_ += take;
      pos += take;
      if (headerFill_ < LANFrameLimits::kHeaderSize) break;
      headerFill_ = 0;
      tag_ = header_[0];
      remaining_ = (std::uint32_t{header_[1]} << 24) | (std::uint32_t{header_[2]} << 16) |
                   (std::uint32_t{header_[3]} << 8) | std::uint32_t{header_[4]};
      // Exactly kMaxPayload is still accepted.
      if (remaining_ > LANFrameLimits::kMaxPayload) return remaining_;
      discarding_ =
          (limits_.ignoredTag && *limits_.ignoredTag == tag_) ||
          (limits_.discardTag && *limits_.discardTag == tag_ && remaining_ > limits_.discardAbove);
      inPayload_ = true;
      payload_.clear();
      continue;
    }
    const std::size_t take = std::min<std::size_t>(remaining_, size - pos);
    // Discarded bytes are still counted down, so the next header is found at the right place.
    if (!discarding_) payload_.insert(payload_.end(), data + pos, data + pos + take);
    pos += take;
    remaining_ -= static_cast<std::uint32_t>(take);
    if (remaining_ > 0) break;
    inPayload_ = false;
    if (!discarding_) {
      Bytes frame;
      frame.swap(payload_);
      onFrame(tag_, std::move(frame));
    }
  }
  return std::nullopt;
}

}  // namespace norvane
