#include "platform_linux/x11/x11_connection.h"

#include <mutex>

namespace norvane::x11 {

std::optional<Connection> Connection::open(const std::string& displayName) {
  // Without XAUTHORITY, xcb_connect has libXau build the authority file's name in one static
  // buffer, allocated on first use: threads connecting at once (capture, layout watch,
  // permission checks) would write and allocate it together.
  static std::mutex connecting;
  int screenIndex = 0;
  xcb_connection_t* raw = nullptr;
  {
    std::lock_guard lock(connecting);
    // xcb_connect never returns null; a failed connection carries its error instead. An empty
    // name means $DISPLAY to it, as null does.
    raw = xcb_connect(displayName.c_str(), &screenIndex);
  }
  Connection connection(raw, nullptr, 0);
  if (connection.hasError()) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::nullopt;
  connection.screen_ = it.data;
  connection.screenNumber_ = screenIndex;
  return connection;
}

}  // namespace norvane::x11
