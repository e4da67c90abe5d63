#pragma once

#include <xcb/xcb.h>

#include <string>

namespace norvane::x11 {

// The atom's name as UTF-8. The protocol defines atom names as Latin-1, but tools like xrandr pass
// UTF-8 through as bytes: a name that is well-formed UTF-8 is taken as such, any other as Latin-1
// (which every byte string is), so the name always reaches clients as readable text and the JSON
// writers, which take only UTF-8, accept it. Empty when the server does not answer.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom);

}  // namespace norvane::x11
