/*
 * Fetches an atom's name in one blocking round trip and returns it as UTF-8, converting only bytes
 * that are not already valid.
 */
#include "platform_linux/x11/x11_atom_name.h"

#include <unicode/utf8.h>

#include <string_view>

#include "json/utf8.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane::x11 {

namespace {

std::string latin1ToUTF8(std::string_view text) {
  // Latin-1 needs at most two bytes per character (0xE9 becomes C3 A9), and the macro below checks
  // no bounds.
  std::string out(text.size() * 2, '\0');
  std::size_t length = 0;
  for (unsigned char c : text) U8_APPEND_UNSAFE(out.data(), length, c);
  out.resize(length);
  return out;
}

}  // namespace

std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
  const auto r =
      reply(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
  if (!r) return {};
  const std::string_view name(xcb_get_atom_name_name(r.get()),
                              xcb_get_atom_name_name_length(r.get()));
  return isValidUTF8(name) ? std::string(name) : latin1ToUTF8(name);
}

}  // namespace norvane::x11
