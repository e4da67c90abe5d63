#pragma once

// The desktop's own reduce-motion and reduce-transparency choices, read from the XDG settings
// portal (org.freedesktop.portal.Settings on the session bus) and followed while the application
// runs. Reduced motion: the portal's "reduced-motion" (org.freedesktop.appearance) set to reduce,
// or GNOME's "enable-animations" (org.gnome.desktop.interface) off. Reduced transparency: the
// portal's "contrast" set to higher contrast, the nearest choice a Linux desktop publishes.
// Without a portal, or without those keys, both stay off. GUI thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace norvane {

class DesktopAccessibilitySettings : public QObject {
  Q_OBJECT

 public:
  // Asks the portal on `bus` at once; the answer, and every later change, arrive as changed().
  explicit DesktopAccessibilitySettings(QDBusConnection bus, QObject* parent = nullptr);

  bool reduceMotion() const;
  bool reduceTransparency() const;

 signals:
  void changed();

 private slots:
  // The portal's SettingChanged: a namespace, a key and its new value.
  void settingChanged(const QDBusMessage& message);

 private:
  // Takes one key; the keys this class does not read are ignored. True when something changed.
  bool take(const QString& ns, const QString& key, const QVariant& value);

  QDBusConnection bus_;
  std::optional<uint> reducedMotion_;     // 0 no preference, 1 reduce
  std::optional<bool> enableAnimations_;  // GNOME's
  std::optional<uint> contrast_;          // 0 no preference, 1 higher contrast
};

}  // namespace norvane
