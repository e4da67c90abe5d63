#pragma once

// An X connection of a test's own to one of the tests' servers, which ask for no authorization.
// Plain xcb_connect would look up the authority file through libXau's single static buffer,
// which the code under test may be filling on another thread at the same moment.

#include <xcb/xcb.h>

#include <string>

namespace norvane::test {

inline xcb_connection_t* connectToTestDisplay(const std::string& display, int* screen = nullptr) {
  xcb_auth_info_t noAuthorization{};
  return xcb_connect_to_display_with_auth_info(display.c_str(), &noAuthorization, screen);
}

}  // namespace norvane::test
