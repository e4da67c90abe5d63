#include "shared_protocol/display_name_line.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "logging/joining_format_characters.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

namespace {

bool breaksTheLine(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append(std::string& out, UChar32 c) {
  // Only scalar values arrive here (invalid input is already U+FFFD).
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out.append(bytes, static_cast<std::size_t>(length));
}

// A line cut after a joiner loses it, as the letter it joined to is gone: the line stays one that
// displayLine gives back unchanged. A space before the ellipsis would read as a word of its own.
std::string cutBeforeEllipsis(std::string line) {
  while (!line.empty()) {
    auto end = static_cast<int32_t>(line.size());
    UChar32 last = 0;
    U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(line.data()), 0, end, last);
    if (!breaksTheLine(last)) break;
    line.resize(static_cast<std::size_t>(end));
  }
  return line;
}

}  // namespace

std::string displayLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool pendingSpace = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (breaksTheLine(c) && !joinsItsNeighbours(text, static_cast<std::size_t>(start))) {
      pendingSpace = !line.empty();
      continue;
    }
    if (pendingSpace) line += ' ';
    pendingSpace = false;
    append(line, c);
  }
  return line;
}

std::string displayNameLine(std::string_view name, std::size_t maxClusters) {
  std::string line = displayLine(name);
  const auto boundaries = unicode::graphemeBoundaries(line);
  if (boundaries.size() - 1 <= maxClusters) return line;
  if (maxClusters == 0) return {};
  line.resize(boundaries[maxClusters - 1]);
  return cutBeforeEllipsis(std::move(line)) + "\u2026";
}

std::string displayNameLineWithin(std::string_view name, std::size_t maxBytes) {
  std::string line = displayNameLine(name);
  if (line.size() <= maxBytes) return line;
  const std::string ellipsis = "\u2026";
  std::size_t cut = 0;
  for (const std::size_t boundary : unicode::graphemeBoundaries(line)) {
    if (boundary + ellipsis.size() > maxBytes) break;
    cut = boundary;
  }
  line.resize(cut);
  return cutBeforeEllipsis(std::move(line)) + ellipsis;
}

}  // namespace norvane
