/*
 * Keeps the integer settings of the X settings manager in a map and follows them over an X
 * connection of its own. watchOwner() finds the manager's window through the screen's selection
 * and subscribes to it, and read() loads its property into values_, from which integer() answers
 * without asking the server. Socket activity leads to drain(), where pollEvents() sorts events
 * into two flags that choose between reading again and looking up the owner anew. changed() is
 * emitted when the newly loaded map differs from the kept one.
 */
#include "host_app_ui/qt/desktop_xsettings.h"

#include <cstdlib>
#include <cstring>

#include "platform_linux/x11/x11_property.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {

DesktopXSettings::DesktopXSettings(const std::string& display, QObject* parent)
    : QObject(parent), connection_(x11::Connection::open(display)) {
  if (!connection_) return;
  xcb_connection_t* c = connection_->get();
  int displayNumber = 0;
  int screen = 0;
  const char* fromEnvironment = std::getenv("DISPLAY");
  const std::string name = !display.empty() ? display : fromEnvironment ? fromEnvironment : "";
  char* host = nullptr;
  // The selection name needs the screen number: ":0.1" gives screen 1 and _XSETTINGS_S1. If
  // parsing fails, screen stays 0. The host string is allocated by xcb and freed here.
  if (xcb_parse_display(name.c_str(), &host, &displayNumber, &screen)) std::free(host);
  selection_ = x11::internAtom(c, "_XSETTINGS_S" + std::to_string(screen));
  settings_ = x11::internAtom(c, "_XSETTINGS_SETTINGS");
  manager_ = x11::internAtom(c, "MANAGER");
  // A new manager announces itself with a MANAGER message to the root window.
  const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, connection_->root(), XCB_CW_EVENT_MASK, &rootEvents);
  watchOwner();
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
  // The replies awaited in watchOwner() may already have queued events, for which the notifier
  // would not fire.
  drain();
}

DesktopXSettings::~DesktopXSettings() = default;

std::optional<std::int32_t> DesktopXSettings::integer(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void DesktopXSettings::watchOwner() {
  xcb_connection_t* c = connection_->get();
  const auto owner =
      x11::reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
  owner_ = owner ? owner->owner : XCB_NONE;
  if (owner_ != XCB_NONE) {
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selected before read(), so a change made after the read still produces an event. The
    // structure mask reports the window's destruction, the sign that the manager is gone.
    xcb_change_window_attributes(c, owner_, XCB_CW_EVENT_MASK, &events);
  }
  xcb_flush(c);
  read();
}

void DesktopXSettings::read() {
  // Starts empty, so with no owner, no property or unparsable bytes the old settings are dropped
  // and integer() returns nullopt.
  std::map<std::string, std::int32_t> values;
  if (owner_ != XCB_NONE) {
    const auto bytes = x11::byteProperty(connection_->get(), owner_, settings_, settings_);
    if (bytes)
      if (auto parsed = parseXSettingsIntegers(*bytes)) values = std::move(*parsed);
  }
  if (values == values_) return;
  values_ = std::move(values);
  emit changed();
}

void DesktopXSettings::drain() {
  // Waiting for a reply queues events without the socket becoming readable again: loop until
  // a pass brings nothing.
  bool reread = false;
  bool newOwner = false;
  do {
    reread = newOwner = false;
    pollEvents(reread, newOwner);
    // A new owner takes precedence because watchOwner() ends with read(), which covers a pending
    // reread too.
    if (newOwner)
      watchOwner();
    else if (reread)
      read();
  } while (reread || newOwner);
}

// Empties the event queue and only ever sets the flags; the caller clears them before each pass.
void DesktopXSettings::pollEvents(bool& reread, bool& newOwner) {
  xcb_connection_t* c = connection_->get();
  while (auto* event = xcb_poll_for_event(c)) {
    // Drops the bit that marks events sent by another client. MANAGER messages are sent that way
    // and would not match any case with it set.
    switch (event->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window == owner_ && e->atom == settings_) reread = true;
        break;
      }
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == owner_) newOwner = true;
        break;
      case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
        // The second data word names the selection being taken, so announcements for other
        // selections are ignored.
        if (e->type == manager_ && e->data.data32[1] == selection_) newOwner = true;
        break;
      }
      default:
        break;
    }
    std::free(event);
  }
}

}  // namespace norvane
