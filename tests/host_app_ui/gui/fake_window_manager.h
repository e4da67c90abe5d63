#pragma once

// A window manager of a test's own on the test program's display, on its own X connection: it
// names itself, says it answers the frame request (_NET_REQUEST_FRAME_EXTENTS), and takes over
// the requests to configure and map top-level windows. It does only what the test tells it, when
// the test tells it, so that the order of what Qt receives is the test's to choose.

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QRect>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../process_events_until.h"

namespace norvane::test {

class FakeWindowManager {
 public:
  FakeWindowManager() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // A window manager that was just stopped lets go of the root when the server has seen it go.
    const std::uint32_t redirect =
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    ready_ = processEventsUntil([&] {
      xcb_generic_error_t* error = xcb_request_check(
          c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &redirect));
      std::free(error);
      return error == nullptr;
    });
    check_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, check_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const xcb_window_t on : {root_, check_})
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, on, atom("_NET_SUPPORTING_WM_CHECK"),
                          XCB_ATOM_WINDOW, 32, 1, &check_);
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                        1, &request);
    sync();
  }

  ~FakeWindowManager() {
    if (!xcb_connection_has_error(c_)) {
      xcb_delete_property(c_, root_, atom("_NET_SUPPORTING_WM_CHECK"));
      xcb_delete_property(c_, root_, atom("_NET_SUPPORTED"));
      sync();
    }
    xcb_disconnect(c_);
  }

  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  bool ready() const { return ready_; }

  // Openbox's answer to the frame request for a window it does not manage yet: a synthetic
  // ConfigureNotify at the place its frame would put the window as it was when asked, then the
  // frame published. Both are on the X server when this returns.
  void answer(xcb_window_t window, const QRect& madeUp, std::uint32_t left, std::uint32_t right,
              std::uint32_t top, std::uint32_t bottom) {
    sendConfigure(window, madeUp);
    const std::uint32_t frame[] = {left, right, top, bottom};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_FRAME_EXTENTS"),
                        XCB_ATOM_CARDINAL, 32, 4, frame);
    sync();
  }

  // A synthetic ConfigureNotify to `window`, saying it lies `at` on the root.
  void sendConfigure(xcb_window_t window, const QRect& at) {
    xcb_configure_notify_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CONFIGURE_NOTIFY;
    event.event = event.window = window;
    event.x = static_cast<std::int16_t>(at.x());
    event.y = static_cast<std::int16_t>(at.y());
    event.width = static_cast<std::uint16_t>(at.width());
    event.height = static_cast<std::uint16_t>(at.height());
    xcb_send_event(c_, false, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sync();
  }

  // Carries out, as asked, every configure and map request of Qt's sent before this call.
  void carryOutRequests() {
    // Round trips: the server has taken Qt's requests, then this connection has read what they
    // brought.
    xcb_connection_t* qt = qtConnection();
    std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    sync();
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
      const int type = event->response_type & 0x7f;
      if (type == XCB_CONFIGURE_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_configure_request_event_t*>(event);
        std::vector<std::uint32_t> values;
        const auto add = [&](std::uint16_t bit, std::uint32_t value) {
          if (request->value_mask & bit) values.push_back(value);
        };
        add(XCB_CONFIG_WINDOW_X, std::uint32_t(std::int32_t(request->x)));
        add(XCB_CONFIG_WINDOW_Y, std::uint32_t(std::int32_t(request->y)));
        add(XCB_CONFIG_WINDOW_WIDTH, request->width);
        add(XCB_CONFIG_WINDOW_HEIGHT, request->height);
        add(XCB_CONFIG_WINDOW_BORDER_WIDTH, request->border_width);
        add(XCB_CONFIG_WINDOW_SIBLING, request->sibling);
        add(XCB_CONFIG_WINDOW_STACK_MODE, request->stack_mode);
        xcb_configure_window(c_, request->window, request->value_mask, values.data());
      } else if (type == XCB_MAP_REQUEST) {
        xcb_map_window(c_, reinterpret_cast<const xcb_map_request_event_t*>(event)->window);
      }
      std::free(event);
    }
    sync();
  }

 private:
  static xcb_connection_t* qtConnection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
  }

  // Returns once the server has carried out this connection's requests.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t check_ = XCB_NONE;
  bool ready_ = false;
};

}  // namespace norvane::test
