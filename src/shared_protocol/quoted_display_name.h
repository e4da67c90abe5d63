#pragma once

#include <string>
#include <string_view>

namespace norvane {

// A name a client chose, as a sentence shows it to the local user: one line (displayNameLine)
// between curly double quotes. Whatever the name says ("Alice Phone” Fingerprint: f932… “") then
// reads as the name, and not as a field of the window next to the fingerprint the user must
// check: the closing quote is always ours. So every quotation mark inside the name (each of
// Unicode's, straight, curly, low, guillemets and corner brackets) and every character drawn like
// one (primes, ditto marks, modifier letters, the quotation mark ornaments) shows as a straight
// apostrophe, one for a whole run of them with their accents: none can pass for a curly closing
// quote, alone or paired. A combining mark shows only on a letter or digit that carries it (ë,
// e + U+0308, a Devanagari or Thai vowel sign on its consonant); one on anything else (a space,
// a blank such as U+2800 or a Hangul filler, punctuation, nothing at all) shows as the apostrophe
// too, whatever it looks like, and so does a spacing accent (¨, ˝). A character that draws
// nothing counts as a space. The length limit counts what is shown.
std::string quotedDisplayName(std::string_view name);

// A name a client chose, as a log line writes it between straight quotes: escapedForLog(name),
// and besides, so that no mark or blank in it can draw like the closing quote, as \u{XXXX} (the
// form the logger gives invisible characters): each mark that no letter or digit carries, by the
// rule above (on a space, a blank, punctuation, nothing), each spacing accent (¨, ˝), and, in a
// character that does not show as itself, each character that draws nothing but the plain space
// (U+00A0, U+2800, a Hangul filler). Names keep their own marks (Zoë, Jürgen, Hindi, Thai).
std::string escapedNameForLog(std::string_view name);

}  // namespace norvane
