#pragma once

#include <string_view>
#include <vector>

namespace norvane::utf8 {

// UTF-8 to code points; a malformed sequence becomes U+FFFD and resynchronises on the next byte.
// The bridge types what this gives, so limits on typed text count with it too.
std::vector<char32_t> codePoints(std::string_view text);

}  // namespace norvane::utf8
