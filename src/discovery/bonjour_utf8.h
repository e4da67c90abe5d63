#pragma once

// UTF-8 checks for Bonjour texts: TXT values must be well-formed to be read, keys from the network
// are repaired, and values cut to fit a TXT item must not end inside a character.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvane {

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF). NUL is allowed.
bool isValidUTF8(std::span<const std::uint8_t> bytes);
inline bool isValidUTF8(std::string_view text) {
  return isValidUTF8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

// The longest prefix of at most `maxBytes` that does not end inside a multi-byte sequence.
std::size_t utf8PrefixLength(std::span<const std::uint8_t> bytes, std::size_t maxBytes);

}  // namespace norvane
