#pragma once

// The settings page's and setup guide's rules for QML: the singleton `SettingsRules` of
// `import Norvane.Views 1.0`. Each call answers from models/settings_page_rules.h; no state.

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace norvane {

class SettingsRules : public QObject {
  Q_OBJECT
  // The pages' texts that say what is true on this desktop (models/linux_wording.h), by name:
  // keepAwakeTitle, keepAwakeCaption, terminalModeCaption, remoteUnlockCaption, the guide's
  // guide* texts and the widget* steps.
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

 public:
  static SettingsRules& instance();

  QVariantMap texts() const;

  // What Apply stores for the Max Size text, given the current limit.
  Q_INVOKABLE qint64 appliedMaxFileSizeMB(const QString& pending, qint64 currentMB) const;
  // What the Max Size field shows.
  Q_INVOKABLE QString maxSizeFieldText(const QString& pending, qint64 currentMB) const;
  Q_INVOKABLE QString bitrateText(qint64 kbps) const;
  Q_INVOKABLE QString frameRateCapText(qint64 framesPerSecond) const;
  Q_INVOKABLE QString thermalStateTitle(const QString& rawName) const;
  Q_INVOKABLE QString permissionsTileValue(int blockerCount) const;

 private:
  SettingsRules() = default;
};

// Registers `SettingsRules` under `import Norvane.Views 1.0`. GUI thread; later calls do nothing.
void registerSettingsRulesQmlTypes();

}  // namespace norvane
