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
// nothing counts as a space, but for the joiners, the Mongolian vowel separator and the flag tags
// where the word or emoji they stand in needs them (joinsItsNeighbours). A keycap (#️⃣) shows
// as its plain character, which Qt draws whole. The length limit counts what is shown. Inside the
// quotes a name that holds a right-to-left character stands in an isolate (U+2068 ... U+2069,
// ours: the name's own went with the other format characters), so a name in Arabic or Hebrew
// turns neither the quotes around it nor the sentence it stands in from the window's direction;
// any other name can turn nothing, and is left as it is.
std::string quotedDisplayName(std::string_view name);

// The same without the isolate, for text that leaves the window (the event log, the answer a
// terminal prints), where an invisible character would be escaped or neutralised.
std::string plainQuotedDisplayName(std::string_view name);

// `line` (one display line, as displayLine makes it: no isolate or override of its own) with the
// text between each “ and the ” after it isolated as quotedDisplayName isolates a name: for the
// event log's messages, which name the client with plainQuotedDisplayName.
std::string withQuotedNamesIsolated(std::string_view line);

// A name a client chose, as a log line writes it between straight quotes: escapedForLog(name),
// and besides, so that no mark or blank in it can draw like the closing quote, as \u{XXXX} (the
// form the logger gives invisible characters): each mark that no letter or digit carries, by the
// rule above (on a space, a blank, punctuation, nothing), each spacing accent (¨, ˝), and, in a
// character that does not show as itself, each character that draws nothing but the plain space
// (U+00A0, U+2800, a Hangul filler). Names keep their own marks (Zoë, Jürgen, Hindi, Thai), and
// their joiners where escapedLogText keeps them. No isolate is added: the log escapes them.
std::string escapedNameForLog(std::string_view name);

}  // namespace norvane
