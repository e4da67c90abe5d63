#pragma once

// Tests on eight bytes at once for the scans over plain runs of JSON text, which stop only at a
// few bytes. Each result has a byte's top bit set where that byte matches; it is exact for "any
// byte matches" (a borrow can also mark bytes above a match), and a byte loop finds which.

#include <cstdint>
#include <cstring>

namespace norvane::json::word_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint64_t zeroBytes(std::uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}

inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) {
  return zeroBytes(w ^ (kOnes * c));
}

// Control characters: the bytes below 0x20.
inline std::uint64_t controlBytes(std::uint64_t w) {
  return (w - kOnes * 0x20) & ~w & kHighs;
}

}  // namespace norvane::json::word_scan
