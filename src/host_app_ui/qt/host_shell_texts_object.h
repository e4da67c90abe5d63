#pragma once

// The root view's texts (HostShellTexts) for QML: the singleton `ShellTexts` of
// `import Norvane.Views 1.0`. Stateless; any thread may call it, the views call it on the GUI
// thread.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace norvane {

class HostShellTextsObject : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // { title, symbol, help } of the appearance button.
  Q_INVOKABLE QVariantMap appearanceButton(bool prefersDark) const;
  // `displayName` / `fileName`: a text, or null/undefined while no prompt is pending.
  Q_INVOKABLE QString trustAlertTitle(const QVariant& displayName) const;
  Q_INVOKABLE QString trustAlertMessage(const QString& displayName) const;
  Q_INVOKABLE QString fileAlertTitle(const QVariant& fileName) const;
  Q_INVOKABLE QString fileAlertMessage(const QString& destinationDescription) const;
};

// Registers `ShellTexts`; called by registerHostViewQmlTypes().
void registerHostShellQmlTypes();

}  // namespace norvane
