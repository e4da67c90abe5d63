#pragma once

// Big-endian field access shared by the video packet writers and readers.

#include <cstdint>

#include "json/bytes.h"

namespace norvane::video_wire {

// The first two bytes of every video packet: 'V' and the kind ('F' a whole frame, 'G' and 'H'
// the two kinds of fragment).
inline constexpr std::uint8_t kMagicV = 0x56;
inline constexpr std::uint8_t kMagicF = 0x46;
inline constexpr std::uint8_t kMagicG = 0x47;
inline constexpr std::uint8_t kMagicH = 0x48;

inline void appendU8(Bytes& out, std::uint8_t v) {
  out.push_back(v);
}

inline void appendU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void appendU32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void appendU64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline std::uint16_t readU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | p[1]);
}

inline std::uint32_t readU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

inline std::uint64_t readU64(const std::uint8_t* p) {
  return (std::uint64_t{readU32(p)} << 32) | readU32(p + 4);
}

}  // namespace norvane::video_wire
