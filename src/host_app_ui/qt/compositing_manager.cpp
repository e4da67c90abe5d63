/*
 * Asks the X server who owns the compositing selection of the connection's screen; a failed step
 * along the way counts as no manager.
 */
#include "host_app_ui/qt/compositing_manager.h"

#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_property.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {

bool compositingManagerRunning(const std::string& display) {
  const auto connection = x11::Connection::open(display);
  if (!connection) return false;
  xcb_connection_t* c = connection->get();
  // The selection is per screen: on screen 0 the name is _NET_WM_CM_S0, on screen 1 _NET_WM_CM_S1.
  const xcb_atom_t selection =
      x11::internAtom(c, "_NET_WM_CM_S" + std::to_string(connection->screenNumber()));
  if (selection == XCB_NONE) return false;
  const auto owner =
      x11::reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  return owner && owner->owner != XCB_NONE;
}

}  // namespace norvane
