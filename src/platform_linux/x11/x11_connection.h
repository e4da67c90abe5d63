#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

namespace norvane::x11 {

// A connection to an X server and the screen its display name chose; closed when destroyed.
class Connection {
 public:
  // Connects to `displayName` (empty: $DISPLAY). Nothing when the server cannot be reached or has
  // no such screen.
  static std::optional<Connection> open(const std::string& displayName);

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_screen_t* screen() const { return screen_; }
  // The screen's number, as in the display name ("…:0.1" gives 1) and in per-screen atom names.
  int screenNumber() const { return screenNumber_; }
  xcb_window_t root() const { return screen_->root; }
  // True once the server went away or broke the protocol; every later request fails.
  bool hasError() const { return xcb_connection_has_error(connection_.get()) != 0; }

 private:
  struct Close {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  Connection(xcb_connection_t* connection, xcb_screen_t* screen, int screenNumber)
      : connection_(connection), screen_(screen), screenNumber_(screenNumber) {}

  std::unique_ptr<xcb_connection_t, Close> connection_;
  xcb_screen_t* screen_;
  int screenNumber_;
};

}  // namespace norvane::x11
