#pragma once

// The window the window manager says is active: the root window's _NET_ACTIVE_WINDOW, read at
// once and again whenever it changes. A window that never takes the X focus (an override-redirect
// popup, which the window manager does not manage) learns from it that another window became
// active. No X server, or a window manager that does not keep the property: no window, and no
// change is reported. GUI thread.

#include <xcb/xcb.h>

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <string>

#include "platform_linux/x11/x11_connection.h"

namespace norvane {

class DesktopActiveWindow : public QObject {
  Q_OBJECT

 public:
  // `display` empty: $DISPLAY.
  explicit DesktopActiveWindow(const std::string& display, QObject* parent = nullptr);
  ~DesktopActiveWindow() override;

  // Reads the property now (a change already on its way is then not reported again): the
  // active window, XCB_NONE when there is none or none is known.
  xcb_window_t read();
  // A pointer button is down now, as the X server has it rather than as the events read so far
  // say: the release of a quick click may be waiting in another connection's queue, or reach
  // another window of the application. False without a server.
  bool pointerButtonHeld();

 signals:
  // Another window is active now (XCB_NONE: none).
  void changed(quint32 window);

 private:
  void drain();

  std::optional<x11::Connection> connection_;
  xcb_atom_t property_ = XCB_NONE;
  xcb_window_t active_ = XCB_NONE;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace norvane
