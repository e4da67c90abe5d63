#pragma once

#include <string>
#include <string_view>

namespace norvane {

// A name a client chose, as a title shows it to the local user: one line (displayNameLine)
// between curly quotes. Whatever the name says ("Alice Phone Fingerprint: f932…") then reads as
// the name, and not as a field of the window next to the fingerprint the user must check.
std::string quotedDisplayName(std::string_view name);

}  // namespace norvane
