#pragma once

// "VG" fragment and "VH" parity packets of a frame cut into chunks.

#include <cstdint>
#include <span>

#include "transport/video_frame_data.h"

namespace norvane {

// Limits a receiver enforces on fragment and parity headers.
struct VideoFragmentLimits {
  static constexpr std::uint32_t maxFragmentCount = 4096;
  static constexpr std::uint32_t maxTotalByteCount = 64 * 1024 * 1024;
};

struct VideoFrameFragment {
  static constexpr std::size_t headerSize = 24;

  std::uint64_t sequenceNumber = 0;
  std::uint32_t fragmentIndex = 0;
  std::uint32_t fragmentCount = 0;
  std::uint32_t totalByteCount = 0;  // length of the whole "VF" packet that was cut up
  Bytes payload;
  std::uint8_t displayID = 0;

  bool operator==(const VideoFrameFragment&) const = default;

  // A decoded header whose payload still points into the packet, so a receiver copies the
  // chunk only once, into its own store.
  struct View {
    std::uint64_t sequenceNumber;
    std::uint32_t fragmentIndex;
    std::uint32_t fragmentCount;
    std::uint32_t totalByteCount;
    std::span<const std::uint8_t> payload;
    std::uint8_t displayID;
  };

  Bytes wireEncode() const;
  static VideoFrameFragment wireDecode(std::span<const std::uint8_t> packet);
  static View decodeView(std::span<const std::uint8_t> packet);
  // Appends one "VG" packet to out (the packetiser writes straight from the frame's bytes).
  static void appendPacket(Bytes& out, std::uint64_t sequenceNumber, std::uint32_t fragmentIndex,
                           std::uint32_t fragmentCount, std::uint32_t totalByteCount,
                           std::span<const std::uint8_t> payload, std::uint8_t displayID);
};

struct VideoFrameParity {
  static constexpr std::size_t headerSize = 20;

  std::uint64_t sequenceNumber = 0;
  std::uint32_t fragmentCount = 0;
  std::uint32_t totalByteCount = 0;
  Bytes payload;  // byte-wise XOR of all chunks, one full chunk long
  std::uint8_t displayID = 0;

  bool operator==(const VideoFrameParity&) const = default;

  struct View {
    std::uint64_t sequenceNumber;
    std::uint32_t fragmentCount;
    std::uint32_t totalByteCount;
    std::span<const std::uint8_t> payload;
    std::uint8_t displayID;
  };

  Bytes wireEncode() const;
  static VideoFrameParity wireDecode(std::span<const std::uint8_t> packet);
  static View decodeView(std::span<const std::uint8_t> packet);
  static void appendPacket(Bytes& out, std::uint64_t sequenceNumber, std::uint32_t fragmentCount,
                           std::uint32_t totalByteCount, std::span<const std::uint8_t> payload,
                           std::uint8_t displayID);
};

// dst[i] ^= src[i] for i below size.
void xorBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) noexcept;

}  // namespace norvane
