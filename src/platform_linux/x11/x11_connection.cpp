#include "platform_linux/x11/x11_connection.h"

namespace norvane::x11 {

std::optional<Connection> Connection::open(const std::string& displayName) {
  int screenIndex = 0;
  // xcb_connect never returns null; a failed connection carries its error instead. An empty name
  // means $DISPLAY to it, as null does.
  Connection connection(xcb_connect(displayName.c_str(), &screenIndex), nullptr, 0);
  if (connection.hasError()) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::nullopt;
  connection.screen_ = it.data;
  connection.screenNumber_ = screenIndex;
  return connection;
}

}  // namespace norvane::x11
