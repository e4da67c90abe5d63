#pragma once

// What a log line may carry. Messages hold text that peers chose (names, reasons, file names), so
// the logger writes every message through this: nothing in a message can end the line, start a
// forged one, drive the terminal that shows the log or reorder the line around it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace norvane {

// `text` with C0 controls (line breaks and tabs among them), DEL and C1 controls written as
// \xNN, invisible format characters (bidirectional overrides and isolates, zero-width
// characters, the byte-order mark) and line and paragraph separators as \u{XXXX}, and each byte
// that is not part of well-formed UTF-8 as U+FFFD. Everything else, backslashes included, is
// kept as it is, and so is a format character where real text needs it (joinsItsNeighbours: the
// non-joiner in a Persian word, the joiner of an emoji sequence, the tags of a subdivision flag).
// Printable ASCII, the common case, costs one pass without decoding.
std::string escapedLogText(std::string_view text);

// escapedLogText(text), and besides each character at a byte offset for which `escapedToo` holds
// as \u{XXXX} (a control keeps its \xNN).
std::string escapedLogText(std::string_view text,
                           const std::function<bool(std::size_t)>& escapedToo);

// JSON text (well-formed, compact or indented) with the same characters written as JSON escapes
// (\uXXXX, a surrogate pair above U+FFFF) instead, every format character included, so that it
// stays the same JSON: for JSON printed on a terminal or kept in a file a person reads. C0 controls
// stay as they are: in well-formed JSON they can only be the white space between tokens.
std::string escapedJSONText(std::string_view json);

// Whether escapedLogText would change anything: the fast pass alone for printable ASCII.
bool logTextNeedsEscaping(std::string_view text);

}  // namespace norvane
