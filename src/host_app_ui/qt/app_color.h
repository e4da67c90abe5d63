#pragma once

// The palette every view colours itself from, by role, and the desktop's reduce-transparency and
// reduce-motion choices the views follow. Each role has one fixed light and one
// fixed dark value of our own; `dark` picks the set, so a change of appearance recolours every
// bound view. Lives on the GUI thread. QML reaches it as the singleton `AppColor` of
// `import Norvane.Design 1.0` (see design_system.h).

#include <QColor>
#include <QObject>

namespace norvane {

class AppColor : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
  // The user asked for opaque surfaces: glass and the window background draw solid colours.
  Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY
                 reduceTransparencyChanged)
  // The user asked for less motion: animated views draw their still picture.
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
  // The fixed accent, green, orange and red behind the roles (also the status chips' dots).
  Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
  Q_PROPERTY(QColor green READ green NOTIFY appearanceChanged)
  Q_PROPERTY(QColor orange READ orange NOTIFY appearanceChanged)
  Q_PROPERTY(QColor red READ red NOTIFY appearanceChanged)
  Q_PROPERTY(QColor mint READ mint NOTIFY appearanceChanged)
  Q_PROPERTY(QColor primaryAccent READ primaryAccent NOTIFY appearanceChanged)
  Q_PROPERTY(QColor relayAccent READ relayAccent NOTIFY appearanceChanged)
  Q_PROPERTY(QColor lanAccent READ lanAccent NOTIFY appearanceChanged)
  Q_PROPERTY(QColor success READ success NOTIFY appearanceChanged)
  Q_PROPERTY(QColor warning READ warning NOTIFY appearanceChanged)
  Q_PROPERTY(QColor error READ error NOTIFY appearanceChanged)
  Q_PROPERTY(QColor disconnected READ disconnected NOTIFY appearanceChanged)
  Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY appearanceChanged)
  Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY appearanceChanged)
  Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY appearanceChanged)
  Q_PROPERTY(QColor borderSubtle READ borderSubtle NOTIFY appearanceChanged)
  Q_PROPERTY(QColor card READ card NOTIFY appearanceChanged)
  // Opaque window background (reduced transparency) and the translucent fills that stand in for
  // the glass material elsewhere.
  Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor material READ material NOTIFY appearanceChanged)
  Q_PROPERTY(QColor glassFill READ glassFill NOTIFY appearanceChanged)

 public:
  // The stored key of the appearance; absent means light.
  static constexpr const char* kAppearanceDarkKey = "host.appearance.dark";

  // The one palette of the process (created on first use, on the GUI thread).
  static AppColor& instance();

  bool dark() const { return dark_; }
  void setDark(bool dark);
  bool reduceTransparency() const { return reduceTransparency_; }
  void setReduceTransparency(bool reduce);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);

  QColor accent() const;
  QColor green() const;
  QColor orange() const;
  QColor red() const;

  QColor mint() const { return accent(); }
  QColor primaryAccent() const { return accent(); }
  QColor relayAccent() const { return orange(); }
  QColor lanAccent() const { return green(); }
  QColor success() const { return green(); }
  QColor warning() const { return orange(); }
  QColor error() const { return red(); }
  QColor disconnected() const { return textSecondary(); }
  QColor textPrimary() const;
  QColor textSecondary() const;
  QColor textTertiary() const;
  QColor borderSubtle() const;
  QColor card() const;
  QColor windowBackground() const;
  QColor material() const;
  QColor glassFill() const;

 signals:
  void appearanceChanged();
  void reduceTransparencyChanged();
  void reduceMotionChanged();

 private:
  explicit AppColor(QObject* parent = nullptr) : QObject(parent) {}

  QColor pick(QRgb light, QRgb dark) const { return QColor::fromRgba(dark_ ? dark : light); }

  bool dark_ = false;
  bool reduceTransparency_ = false;
  bool reduceMotion_ = false;
};

}  // namespace norvane
