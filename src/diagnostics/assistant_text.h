#pragma once

// Text handling shared by the assistants: the platform's notions of white space, line breaks,
// lowercasing and user-perceived characters, on UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::assistant_text {

// Without white space and line breaks (space separators, tab to carriage return, NEL, the line
// and paragraph separators) at either end.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// Without blanks, tabs and the other space separators at either end; line breaks stay.
std::string_view trimmedHorizontalWhitespace(std::string_view text);

// The non-empty lines between breaks: line feed, vertical tab, form feed, carriage return (with a
// following line feed, one break), NEL, line separator and paragraph separator.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// The lines joined by single line feeds, with none at the end.
std::string joinedLines(const std::vector<std::string>& lines);

// Full Unicode lowercasing, independent of the locale.
std::string lowercased(std::string_view text);

// The first / last `count` characters (extended grapheme clusters), or the whole text.
std::string_view firstCharacters(std::string_view text, std::size_t count);
std::string_view lastCharacters(std::string_view text, std::size_t count);
// The text after its first `count` characters (empty when it has no more).
std::string_view droppingFirstCharacters(std::string_view text, std::size_t count);

}  // namespace norvane::assistant_text
