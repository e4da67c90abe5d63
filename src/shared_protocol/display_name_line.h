#pragma once

// A name a client chose for itself, made safe to show the local user in one line next to
// something the user must judge by (a fingerprint, a button): a name can then neither break the
// line nor push what follows out of view.

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

// Longest name shown, in user-perceived characters (extended grapheme clusters), the ellipsis
// included.
inline constexpr std::size_t kDisplayNameLineClusters = 48;
// Longest name written into a file or a line of output, in bytes: one character may carry any
// number of combining marks, so the character limit alone bounds nothing.
inline constexpr std::size_t kDisplayNameLineBytes = 256;

// `text` as one line: every line break and other control or format character (bidirectional
// overrides and isolates included) counts as a space, except where real text needs it
// (joinsItsNeighbours: a joiner or non-joiner inside a Persian or Hindi word or an emoji sequence,
// the Mongolian vowel separator, the tags of a subdivision flag); each run of spaces becomes one
// space, and none is kept at either end. Invalid UTF-8 is shown as replacement characters.
std::string displayLine(std::string_view text);

// `name` as displayLine shows it; a result longer than `maxClusters` clusters keeps its first
// `maxClusters - 1` and ends in "…" (a joiner the cut left at their end goes).
std::string displayNameLine(std::string_view name,
                            std::size_t maxClusters = kDisplayNameLineClusters);

// displayNameLine(name), cut further at a character's end where it has more than `maxBytes`
// bytes, "…" included. The form a name takes in the files and output the host writes for other
// programs.
std::string displayNameLineWithin(std::string_view name,
                                  std::size_t maxBytes = kDisplayNameLineBytes);

}  // namespace norvane
