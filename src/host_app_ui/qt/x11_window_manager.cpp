/*
 * Talks to the X server and the window manager over Qt's own xcb connection: reads and writes
 * window properties, sends a client message and filters events. Each public function first looks
 * for that connection and, without it, does nothing or answers none or false. The frame request
 * and the work area also need a window manager that proves to be running. The event filter has to
 * be installed before Qt handles the events that answer requestFrameExtents, and frameExtents has
 * a value only once the window manager has published one.
 */
#include "host_app_ui/qt/x11_window_manager.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture_engine/linux/x11_desktop_hints.h"
#include "platform_linux/x11/x11_property.h"

namespace norvane::x11_window_manager {

namespace {

xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// A window manager runs: its check window names itself. The root keeps what a window manager
// published there (_NET_SUPPORTED, _NET_WORKAREA) after it has gone; its check window goes with it.
bool windowManagerRunning(xcb_connection_t* c) {
  const xcb_atom_t check = x11::internAtom(c, "_NET_SUPPORTING_WM_CHECK");
  const auto wm = x11::wordProperty(c, rootOf(c), check, XCB_ATOM_WINDOW);
  // Both properties must hold the same single id: if the root says 0x400001, window 0x400001 must
  // carry 0x400001 too. An id left behind and since reused by an unrelated window fails this.
  return wm && wm->size() == 1 && x11::wordProperty(c, wm->front(), check, XCB_ATOM_WINDOW) == wm;
}

// A running window manager lists `feature` as supported.
bool windowManagerSupports(xcb_connection_t* c, xcb_atom_t feature) {
  if (!windowManagerRunning(c)) return false;
  const auto supported =
      x11::wordProperty(c, rootOf(c), x11::internAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  return supported && std::find(supported->begin(), supported->end(), feature) != supported->end();
}

// Makes Qt discard client-sent ConfigureNotify events for one window by returning true for them;
// events from the server itself, and those for other windows, pass. mapped_ only goes from false
// to true, so after the first reparent or map the filter lets everything through, even if the
// window is unmapped later.
class SyntheticConfigureFilter : public QAbstractNativeEventFilter {
 public:
  explicit SyntheticConfigureFilter(xcb_window_t window) : window_(window) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (mapped_ || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks an event sent by a client, so it is masked off to get the type: 0x16 and
    // 0x96 are both ConfigureNotify.
    switch (event->response_type & 0x7f) {
      // Reparented, the window manager manages it: what it says from here on is true.
      case XCB_REPARENT_NOTIFY:
        if (reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == window_)
          mapped_ = true;
        return false;
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == window_)
          mapped_ = true;
        return false;
      case XCB_CONFIGURE_NOTIFY:
        return (event->response_type & 0x80) &&
               reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == window_;
      default:
        return false;
    }
  }

 private:
  xcb_window_t window_;
  bool mapped_ = false;
};

}  // namespace

std::unique_ptr<QAbstractNativeEventFilter> ignoreSyntheticConfiguresUntilMapped(QWindow* window) {
  // handle() is tested first because winId() would otherwise create the native window as a side
  // effect.
  if (!connection() || !window->handle()) return nullptr;
  auto filter =
      std::make_unique<SyntheticConfigureFilter>(static_cast<xcb_window_t>(window->winId()));
  // Qt keeps only a raw pointer and the caller owns the filter; its base destructor removes it
  // from the application, so dropping the result ends the filtering.
  qGuiApp->installNativeEventFilter(filter.get());
  return filter;
}

bool requestFrameExtents(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_atom_t request = x11::internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
  if (request == XCB_NONE || !windowManagerSupports(c, request)) return false;
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  // winId() creates the native window when there is none yet, so the message names a real one.
  message.window = static_cast<xcb_window_t>(window->winId());
  message.type = request;
  // The message is about `window` but goes to the root: the window manager selects substructure
  // redirection there, so this mask delivers it. The flush is needed because xcb only buffers
  // requests.
  xcb_send_event(c, false, rootOf(c),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  return true;
}

std::optional<DeviceMargins> frameExtents(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window->handle()) return std::nullopt;
  const auto values = x11::cardinalProperty(c, static_cast<xcb_window_t>(window->winId()),
                                            x11::internAtom(c, "_NET_FRAME_EXTENTS"));
  // The property's order differs from the initialiser's, hence the swapped middle indices: 1, 2,
  // 30, 4 is passed on as 1, 30, 2, 4.
  if (!values || values->size() != 4) return std::nullopt;
  // left, right, top, bottom
  return DeviceMargins{(*values)[0], (*values)[2], (*values)[1], (*values)[3]};
}

std::optional<DeviceRect> workArea() {
  xcb_connection_t* c = connection();
  if (!c || !windowManagerRunning(c)) return std::nullopt;
  const auto area = x11::currentWorkArea(c, rootOf(c));
  if (!area || area->width <= 0 || area->height <= 0) return std::nullopt;
  return DeviceRect{area->x, area->y, area->width, area->height};
}

void keepContentWhileCovered(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c) return;
  // Backing store is a hint, which the server may ignore.
  const uint32_t backingStore = XCB_BACKING_STORE_WHEN_MAPPED;
  xcb_change_window_attributes(c, static_cast<xcb_window_t>(window->winId()), XCB_CW_BACKING_STORE,
                               &backingStore);
  xcb_flush(c);
}

void keepOutOfTaskBar(QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c) return;
  // The property needs a native window to sit on before mapping; create() does nothing if there is
  // one already.
  window->create();
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t state = x11::internAtom(c, "_NET_WM_STATE");
  // The write below replaces the whole list, so the states already set are read first and kept. A
  // list holding only "above" ends with three entries, and a second call adds none.
  std::vector<std::uint32_t> states =
      x11::wordProperty(c, id, state, XCB_ATOM_ATOM).value_or(std::vector<std::uint32_t>{});
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    const xcb_atom_t atom = x11::internAtom(c, name);
    if (std::find(states.begin(), states.end(), atom) == states.end()) states.push_back(atom);
  }
  // 32 is the bits per item, and the length counts items, not bytes.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());
  xcb_flush(c);
}

}  // namespace norvane::x11_window_manager
