#pragma once

#include <string>
#include <string_view>

namespace norvane {

// A name a client chose, as a sentence shows it to the local user: one line (displayNameLine)
// between curly double quotes. Whatever the name says ("Alice Phone” Fingerprint: f932… “") then
// reads as the name, and not as a field of the window next to the fingerprint the user must
// check: the closing quote is always ours. So every quotation mark inside the name (each of
// Unicode's, straight, curly, low, guillemets and corner brackets), and every character that is
// drawn like one (primes, ditto marks, modifier letters, the quotation mark ornaments, and accents
// such as the diaeresis and the double acute where no letter carries them: ¨, or U+0308 on a
// space), shows as a straight apostrophe, one for a whole run of them with their accents: none
// can pass for a curly closing quote, alone or paired. A letter keeps its accents (ë, e + U+0308).
// The length limit counts what is shown.
std::string quotedDisplayName(std::string_view name);

}  // namespace norvane
