#pragma once

// The few format characters that real text needs where they stand: a joiner or non-joiner inside
// a word of a script that joins its letters or builds conjuncts, or inside an emoji sequence, the
// Mongolian vowel separator inside a Mongolian word, and the tags of a subdivision flag. None of
// them reorders text, and there they change only how the word or the emoji is drawn. Everywhere
// else they are as suspect as any invisible character, and the log and the window neutralise them.

#include <cstddef>
#include <string_view>

namespace norvane {

// Whether the character at byte `at` of `text` (UTF-8; ill-formed bytes read as U+FFFD) is one of
// these, in a place where it does its work:
// - U+200D or U+200C between two letters that share a script and have a joining type (Arabic,
//   Syriac, N'Ko, Mongolian...; marks after the first letter are skipped), after a virama or an
//   invisible stacker (a half form, an explicit virama, a chillu), or between a letter and the
//   virama of its script after it (Bengali's ra-phala);
// - U+200D between two emoji (Extended_Pictographic; the first one's variation selector or skin
//   tone skipped);
// - U+180E between two Mongolian letters;
// - a tag (U+E0020 to U+E007F) of U+1F3F4, one to seven tags and U+E007F: a subdivision flag.
// Looks at most a few characters away, apart from the marks skipped, so a pass over a text
// asking at each character stays linear.
bool joinsItsNeighbours(std::string_view text, std::size_t at);

}  // namespace norvane
