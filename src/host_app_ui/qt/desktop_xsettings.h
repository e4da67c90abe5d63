#pragma once

// The desktop's XSETTINGS: the settings manager owns the selection _XSETTINGS_S<screen> and keeps
// every setting in its window's _XSETTINGS_SETTINGS property. Read at once and again whenever the
// property or the manager changes. No X server or no manager: no settings. GUI thread.

#include <xcb/xcb.h>

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host_app_ui/qt/xsettings_format.h"
#include "platform_linux/x11/x11_connection.h"

namespace norvane {

class DesktopXSettings : public QObject {
  Q_OBJECT

 public:
  // `display` empty: $DISPLAY.
  explicit DesktopXSettings(const std::string& display, QObject* parent = nullptr);
  ~DesktopXSettings() override;

  // An integer setting of the manager, such as "Gtk/EnableAnimations".
  std::optional<std::int32_t> integer(const std::string& name) const;

 signals:
  void changed();

 private:
  void watchOwner();
  void read();
  void drain();
  void pollEvents(bool& reread, bool& newOwner);

  std::optional<x11::Connection> connection_;
  xcb_atom_t selection_ = XCB_NONE;
  xcb_atom_t settings_ = XCB_NONE;
  xcb_atom_t manager_ = XCB_NONE;
  xcb_window_t owner_ = XCB_NONE;
  std::map<std::string, std::int32_t> values_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace norvane
