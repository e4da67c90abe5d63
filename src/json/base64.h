#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/bytes.h"

namespace norvane {

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const Bytes& bytes) {
  return base64Encode(bytes.data(), bytes.size());
}

// Strict: the length must be a multiple of four, padding only at the end, no whitespace, and the
// unused bits of the last group must be zero. Anything else gives no value.
std::optional<Bytes> base64Decode(std::string_view text);

std::string hexEncode(const std::uint8_t* data, std::size_t size);
inline std::string hexEncode(const Bytes& bytes) {
  return hexEncode(bytes.data(), bytes.size());
}
// Either letter case; an odd length or a non-hex character gives no value.
std::optional<Bytes> hexDecode(std::string_view text);

}  // namespace norvane
