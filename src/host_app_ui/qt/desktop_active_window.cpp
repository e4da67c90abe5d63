/*
 * Follows the root window's active-window property over an X connection of its own. The
 * constructor asks for the root's property events, reads the first value and has a socket notifier
 * call drain(), which reads again and emits changed() when the window differs. active_ holds the
 * last value read and is shared by read() and drain(). Without a connection, no notifier exists
 * and the queries answer with none or false.
 */
#include "host_app_ui/qt/desktop_active_window.h"

#include <cstdlib>

#include "platform_linux/x11/x11_property.h"

namespace norvane {

DesktopActiveWindow::DesktopActiveWindow(const std::string& display, QObject* parent)
    : QObject(parent), connection_(x11::Connection::open(display)) {
  if (!connection_) return;
  xcb_connection_t* c = connection_->get();
  property_ = x11::internAtom(c, "_NET_ACTIVE_WINDOW");
  const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // The server sends PropertyNotify to clients that selected it, so without this mask drain()
  // would have no events to act on.
  xcb_change_window_attributes(c, connection_->root(), XCB_CW_EVENT_MASK, &rootEvents);
  xcb_flush(c);
  read();
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
}

DesktopActiveWindow::~DesktopActiveWindow() = default;

xcb_window_t DesktopActiveWindow::read() {
  if (!connection_ || property_ == XCB_NONE) return XCB_NONE;
  const auto value =
      x11::wordProperty(connection_->get(), connection_->root(), property_, XCB_ATOM_WINDOW);
  // A failed read, a missing property and an empty one all end as XCB_NONE; otherwise the first
  // word is the window.
  active_ = value && !value->empty() ? value->front() : XCB_NONE;
  return active_;
}

bool DesktopActiveWindow::pointerButtonHeld() {
  if (!connection_) return false;
  xcb_connection_t* c = connection_->get();
  // Waits for a round trip to the server, so this call blocks briefly. The reply is allocated by
  // xcb and has to be freed here.
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr);
  if (!reply) return false;
  constexpr std::uint16_t kButtons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 |
                                     XCB_KEY_BUT_MASK_BUTTON_3 | XCB_KEY_BUT_MASK_BUTTON_4 |
                                     XCB_KEY_BUT_MASK_BUTTON_5;
  // The mask also carries modifier keys such as Shift, so only the five button bits are tested.
  const bool held = (reply->mask & kButtons) != 0;
  std::free(reply);
  return held;
}

void DesktopActiveWindow::drain() {
  // Waiting for a reply queues events without the socket becoming readable again: loop until a
  // pass brings nothing.
  for (bool changedHere = true; changedHere;) {
    changedHere = false;
    while (auto* event = xcb_poll_for_event(connection_->get())) {
      // The top bit marks events sent by another client; masking it off lets 0x9c and 0x1c both
      // match PropertyNotify (28).
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window == connection_->root() && e->atom == property_) changedHere = true;
      }
      std::free(event);
    }
    if (changedHere) {
      // Saved first because read() overwrites active_. Several queued events lead to one read: if
      // the window went from A to B and back to A, the value equals `before` and nothing is
      // emitted.
      const xcb_window_t before = active_;
      if (read() != before) emit changed(active_);
    }
  }
}

}  // namespace norvane
