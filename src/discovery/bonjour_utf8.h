#pragma once

// UTF-8 for Bonjour texts: TXT values must be well-formed to be read, keys from the network are
// repaired (both with the shared checks), and values cut to fit a TXT item must not end inside a
// character.

#include <cstddef>
#include <cstdint>
#include <span>

#include "json/utf8.h"

namespace norvane {

// The longest prefix of at most `maxBytes` that does not end inside a multi-byte sequence.
std::size_t utf8PrefixLength(std::span<const std::uint8_t> bytes, std::size_t maxBytes);

}  // namespace norvane
