#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string>

namespace norvane::testing {

// One code point as UTF-8, for tests that walk Unicode's characters.
inline std::string utf8(UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace norvane::testing
