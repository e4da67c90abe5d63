#pragma once

// UTF-8 well-formedness for every text the host writes out: the JSON writers and the TXT builder
// refuse text that fails it, and text the system hands over as bytes (the host name) is repaired
// before it is used. Decoding is ICU's (its header-only macros: this module links no ICU library).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Well-formed UTF-8 (no overlong forms, surrogates, code points above U+10FFFF, truncated
// sequences or stray continuation bytes). NUL is allowed.
bool isValidUTF8(std::span<const std::uint8_t> bytes);
inline bool isValidUTF8(std::string_view text) {
  return isValidUTF8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The text with every maximal ill-formed subpart replaced by one U+FFFD (Unicode's recommended
// practice, as ICU and WHATWG decoders do); well-formed text comes back unchanged.
std::string repairedUTF8(std::string_view bytes);

// The text's code points, each maximal ill-formed subpart read as one U+FFFD (as repairedUTF8
// does). Typed text is sent as what this gives, so limits on typed text count with it too.
std::vector<char32_t> utf8CodePoints(std::string_view text);

// The text as the logger escapes it (escapedLogText: controls as \xNN, format characters and
// line and paragraph separators as \u{XXXX}, ill-formed UTF-8 as U+FFFD), with `"` and `\`
// escaped as well, for a peer-chosen name shown between quotes: the quotes then show where the
// name ends.
std::string escapedForLog(std::string_view text);

}  // namespace norvane
