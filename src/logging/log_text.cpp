#include "logging/log_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "logging/joining_format_characters.h"

namespace norvane {

namespace {

// No early exit, so the compiler can check many bytes a step.
bool allPrintableASCII(std::string_view text) {
  bool other = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    other |= (c < 0x20) | (c >= 0x7F);
  }
  return !other;
}

// Decodes one code point at `i` and advances past it; negative for an ill-formed subpart.
UChar32 next(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 c = 0;
  U8_NEXT(bytes, i, text.size(), c);
  return c;
}

bool isControl(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Invisible or line-breaking where the log is shown.
bool isFormatOrSeparator(UChar32 c) {
  if (c < 0xA0) return false;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Escaped in a log line: a joiner between two Arabic letters or two emoji stays, as it is drawn.
bool escapedInLog(std::string_view text, std::size_t at, UChar32 c) {
  return isControl(c) || (isFormatOrSeparator(c) && !joinsItsNeighbours(text, at));
}

}  // namespace

bool logTextNeedsEscaping(std::string_view text) {
  if (allPrintableASCII(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = next(text, i);
    if (c < 0 || escapedInLog(text, start, c)) return true;
  }
  return false;
}

namespace {

// `text` with each ill-formed subpart as U+FFFD and each character for which `escapes(at, c)`
// holds written by `escape`.
template <class Escapes, class Escape>
std::string escaped(std::string_view text, Escapes&& escapes, Escape&& escape) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = next(text, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (escapes(start, c)) {
      escape(out, static_cast<char32_t>(c));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

void appendLogEscape(std::string& out, char32_t c) {
  char escape[16];
  if (isControl(static_cast<UChar32>(c)))
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
  else
    std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
  out += escape;
}

}  // namespace

std::string escapedLogText(std::string_view text) {
  if (!logTextNeedsEscaping(text)) return std::string(text);
  return escaped(
      text, [&](std::size_t at, UChar32 c) { return escapedInLog(text, at, c); }, appendLogEscape);
}

std::string escapedLogText(std::string_view text,
                           const std::function<bool(std::size_t)>& escapedToo) {
  return escaped(
      text, [&](std::size_t at, UChar32 c) { return escapedInLog(text, at, c) || escapedToo(at); },
      appendLogEscape);
}

std::string escapedJSONText(std::string_view json) {
  if (allPrintableASCII(json)) return std::string(json);
  const auto escapes = [](std::size_t, UChar32 c) {
    return isControl(c) || isFormatOrSeparator(c);
  };
  return escaped(json, escapes, [](std::string& out, char32_t c) {
    // Inside a string the writers have escaped these already; outside one they are the white
    // space between tokens (an indented document's line breaks), which no escape may replace.
    if (c < 0x20) {
      out.push_back(static_cast<char>(c));
      return;
    }
    char escape[16];
    if (c > 0xFFFF) {
      const char32_t v = c - 0x10000;
      std::snprintf(escape, sizeof escape, "\\u%04X\\u%04X",
                    static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
    }
    out += escape;
  });
}

}  // namespace norvane
