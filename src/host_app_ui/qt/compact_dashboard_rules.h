#pragma once

// The compact dashboard's words and moving lights for QML, from the plain models. Singleton
// `CompactDashboardRules` of `import Norvane.Views 1.0`.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace norvane {

class CompactDashboardRules : public QObject {
  Q_OBJECT

 public:
  static CompactDashboardRules& instance();

  Q_INVOKABLE QString stateTag(const QString& phase, int blockers) const;
  // The status line in lower case; `clientName` null, undefined or a string.
  Q_INVOKABLE QString statusLine(const QString& phase, int blockers,
                                 const QVariant& clientName) const;
  // `version`, `build`: strings, or null/undefined for "?".
  Q_INVOKABLE QString versionLabel(const QVariant& version, const QVariant& build) const;
  Q_INVOKABLE bool offersStart(const QString& phase) const;
  // { glow: [{x, y, opacity}×3], bloom: [{x, y, opacity}×2], sheenStart: {x, y},
  //   sheenEnd: {x, y} } at `t` seconds.
  Q_INVOKABLE QVariantMap effects(double t) const;
  Q_INVOKABLE double borderStartOpacity(bool glow, double t, bool animated) const;
  Q_INVOKABLE double activityBarHeight(int index, double t, bool active) const;

 private:
  CompactDashboardRules() = default;
};

}  // namespace norvane
