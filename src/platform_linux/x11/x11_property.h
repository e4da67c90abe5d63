#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::x11 {

// The atom of `name`, interned (so a property set by that name later still matches it).
// XCB_NONE when the server does not answer.
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name);

// A window's CARDINAL property of format 32, all of it. Nothing when the window has no such
// property, it has another type or format, or the server does not answer.
std::optional<std::vector<std::uint32_t>> cardinalProperty(xcb_connection_t* connection,
                                                           xcb_window_t window,
                                                           xcb_atom_t property);

// A window's property of `type` and format 32 (WINDOW, ATOM, …), all of it. Nothing as above.
std::optional<std::vector<std::uint32_t>> wordProperty(xcb_connection_t* connection,
                                                       xcb_window_t window, xcb_atom_t property,
                                                       xcb_atom_t type);

// A window's property of `type` and format 8, all of its bytes. Nothing as above.
std::optional<std::string> byteProperty(xcb_connection_t* connection, xcb_window_t window,
                                        xcb_atom_t property, xcb_atom_t type);

// A window's STRING property of format 8, all of its bytes. Nothing as above.
std::optional<std::string> stringProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property);

}  // namespace norvane::x11
