/*
 * Cuts, splits and normalises UTF-8 text. Line splitting and the character cuts return views into
 * the caller's buffer, which must outlive them, while joining and lowercasing build new strings.
 * Two code point predicates decide what is blank and what breaks a line, and trimming and
 * splitting share them.
 */
#include "diagnostics/assistant_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "json/utf8_trim.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane::assistant_text {

namespace {

bool isHorizontalWhitespace(UChar32 c) {
  return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
}

bool isLineBreak(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
  return trimmedUTF8(text, [](UChar32 c) { return isHorizontalWhitespace(c) || isLineBreak(c); });
}

std::string_view trimmedHorizontalWhitespace(std::string_view text) {
  return trimmedUTF8(text, isHorizontalWhitespace);
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t lineStart = 0;
  for (std::int32_t i = 0; i < length;) {
    // The macro moves i past the whole code point, so the break's first byte is remembered here:
    // the line ends at `at` and the next one starts at i.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (!isLineBreak(c)) continue;
    // Two breaks in a row give at == lineStart, so no empty line is added.
    if (at > lineStart) lines.push_back(text.substr(lineStart, at - lineStart));
    if (c == 0x0D && i < length && bytes[i] == 0x0A) ++i;
    lineStart = i;
  }
  if (length > lineStart) lines.push_back(text.substr(lineStart));
  return lines;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string lowercased(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  // The root locale turns "I" into "i" even when the process runs under a Turkish locale.
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
  return text.substr(0, unicode::graphemePrefixBytes(text, count));
}

std::string_view lastCharacters(std::string_view text, std::size_t count) {
  const auto boundaries = unicode::graphemeBoundaries(text);
  const std::size_t clusters = boundaries.size() - 1;
  if (clusters <= count) return text;
  // The boundaries are byte offsets, one more than there are clusters. With 5 clusters and a count
  // of 2, the cut is at boundaries[3], where the fourth cluster starts.
  return text.substr(boundaries[clusters - count]);
}

std::string_view droppingFirstCharacters(std::string_view text, std::size_t count) {
  return text.substr(unicode::graphemePrefixBytes(text, count));
}

}  // namespace norvane::assistant_text
