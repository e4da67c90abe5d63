#pragma once

// The permissions page's and the explainer's texts and colour roles for QML, from the plain
// models. Singleton `PermissionRules` of `import Norvane.Views 1.0`.

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace norvane {

class PermissionRules : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString openSettingsTitle READ openSettingsTitle CONSTANT)
  Q_PROPERTY(QString resetTitle READ resetTitle CONSTANT)
  Q_PROPERTY(QString resetBody READ resetBody CONSTANT)

 public:
  static PermissionRules& instance();

  QString openSettingsTitle() const;
  QString resetTitle() const;
  QString resetBody() const;

  Q_INVOKABLE QString summary(int blockers) const;
  Q_INVOKABLE QString requiredWarning(int blockers) const;
  // "disconnected", "warning" or "success": the AppColor member of a row's dot.
  Q_INVOKABLE QString dotRole(const QString& authorizationState) const;
  // title, intro, firstSymbol, firstTitle, firstBody, secondSymbol, secondTitle, secondBody,
  // privacyHeading, privacyText.
  Q_INVOKABLE QVariantMap explainerTexts(bool supportsRemoteInput) const;

 private:
  PermissionRules() = default;
};

}  // namespace norvane
