#pragma once

// Trimming UTF-8 text by code point, with ICU's header-only decoding macros: bytes that are not
// UTF-8 count as U+FFFD.

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace norvane {

// `text` without the leading and trailing code points for which `strip(UChar32)` is true.
template <class Predicate>
std::string_view trimmedUTF8(std::string_view text, Predicate strip) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0;
  auto end = static_cast<std::int32_t>(text.size());
  for (std::int32_t next = begin; begin < end; begin = next) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, next, end, c);
    if (!strip(c)) break;
  }
  for (std::int32_t previous = end; end > begin; end = previous) {
    UChar32 c;
    U8_PREV_OR_FFFD(bytes, begin, previous, c);
    if (!strip(c)) break;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace norvane
