#pragma once

// The desktop's own reduce-motion and reduce-transparency choices, read from the XDG settings
// portal (org.freedesktop.portal.Settings on the session bus) and the X settings manager
// (XSETTINGS), and followed while the application runs. Reduced motion: the portal's
// "reduced-motion" (org.freedesktop.appearance) set to reduce, GNOME's "enable-animations"
// (org.gnome.desktop.interface) off, or XSETTINGS' "Gtk/EnableAnimations" 0. Reduced
// transparency: the portal's "contrast" set to higher contrast, the nearest choice a Linux
// desktop publishes. Where the desktop says nothing, both stay off. GUI thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>
#include <string>

#include "host_app_ui/qt/desktop_xsettings.h"

namespace norvane {

class DesktopAccessibilitySettings : public QObject {
  Q_OBJECT

 public:
  // Asks the portal on `bus` at once and reads the settings manager of the X display `display`
  // (empty: $DISPLAY); the portal's answer and every later change arrive as changed().
  DesktopAccessibilitySettings(QDBusConnection bus, const std::string& display,
                               QObject* parent = nullptr);

  bool reduceMotion() const;
  bool reduceTransparency() const;

 signals:
  void changed();

 private slots:
  // The portal's SettingChanged: a namespace, a key and its new value.
  void settingChanged(const QDBusMessage& message);

 private:
  // Takes one key; the keys this class does not read are ignored.
  void take(const QString& ns, const QString& key, const QVariant& value);
  // changed() when the choices are no longer those last told.
  void publish();

  QDBusConnection bus_;
  std::optional<uint> reducedMotion_;     // 0 no preference, 1 reduce
  std::optional<bool> enableAnimations_;  // GNOME's
  std::optional<uint> contrast_;          // 0 no preference, 1 higher contrast
  DesktopXSettings xsettings_;
  bool toldMotion_ = false;
  bool toldTransparency_ = false;
};

}  // namespace norvane
