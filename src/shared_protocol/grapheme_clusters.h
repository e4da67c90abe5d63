#pragma once

// User-perceived characters (extended grapheme clusters) of UTF-8 text. Limits that users see as
// "characters" count these, so an emoji sequence or a letter with its accents counts once.
// Both functions throw std::length_error for text over INT32_MAX bytes (ICU's offset width; no
// message comes near that).

#include <cstddef>
#include <string_view>
#include <vector>

namespace norvane::unicode {

// Byte offsets of every cluster boundary, from 0 to text.size() (just {0} for empty text).
// Invalid UTF-8 is segmented as replacement characters; offsets stay in the original bytes.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);

// Length in bytes of the first maxClusters clusters (the whole text when it has fewer).
std::size_t graphemePrefixBytes(std::string_view utf8, std::size_t maxClusters);

}  // namespace norvane::unicode
