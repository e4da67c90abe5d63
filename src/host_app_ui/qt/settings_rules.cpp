/*
 * Gives QML the settings page's and setup guide's wording and rules. The rule methods convert
 * their arguments, ask the settings_page functions and convert the answer back, so a change of
 * behaviour belongs there and not here. registerSettingsRulesQmlTypes() makes the object known to
 * QML and has to run before an engine loads a page that uses it.
 */
#include "host_app_ui/qt/settings_rules.h"

#include <QQmlEngine>

#include "host_app_ui/models/linux_wording.h"
#include "host_app_ui/models/settings_page_rules.h"

namespace norvane {

namespace {

QString fromStd(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// Built on the first call and destroyed at exit. It is not a heap object, so nothing may delete
// it.
SettingsRules& SettingsRules::instance() {
  static SettingsRules rules;
  return rules;
}

QVariantMap SettingsRules::texts() const {
  namespace w = linux_wording;
  // Filled once, on the first read; later reads return a cheap, implicitly shared copy. That fits
  // the CONSTANT property, which has no change signal. The keys are what QML looks up, so a
  // renamed key needs the same change in the pages.
  static const QVariantMap texts{
      {"keepAwakeTitle", w::kKeepAwakeTitle},
      {"keepAwakeCaption", w::kKeepAwakeCaption},
      {"terminalModeCaption", w::kTerminalModeCaption},
      {"remoteUnlockCaption", w::kRemoteUnlockCaption},
      {"guideOpenPermissionHelp", w::kGuideOpenPermissionHelp},
      {"guideApprovePermissionsDetail", w::kGuideApprovePermissionsDetail},
      {"guideKeepRunningDetail", w::kGuideKeepRunningDetail},
      {"guideLocalApprovalDetail", w::kGuideLocalApprovalDetail},
      {"guideSandboxNote", w::kGuideSandboxNote},
      {"guideAuthorizedUseDetail", w::kGuideAuthorizedUseDetail},
      {"guidePermissionDependentDetail", w::kGuidePermissionDependentDetail},
      {"guideTailscaleInstallDetail", w::kGuideTailscaleInstallDetail},
      {"widgetCardIntro", w::kWidgetCardIntro},
      {"widgetTrayStepTitle", w::kWidgetTrayStepTitle},
      {"widgetTrayStepDetail", w::kWidgetTrayStepDetail},
      {"widgetOwnStepTitle", w::kWidgetOwnStepTitle},
      {"widgetOwnStepDetail", w::kWidgetOwnStepDetail},
      {"widgetButtonsStepTitle", w::kWidgetButtonsStepTitle},
      {"widgetButtonsStepDetail", w::kWidgetButtonsStepDetail},
      {"widgetStatusStepTitle", w::kWidgetStatusStepTitle},
      {"widgetStatusStepDetail", w::kWidgetStatusStepDetail},
      {"widgetCardNote", w::kWidgetCardNote},
  };
  return texts;
}

// The pending text goes on unparsed: settings_page decides what counts as a number and what to do
// with the rest, with the current limit at hand. maxSizeFieldText() takes the same pair.
qint64 SettingsRules::appliedMaxFileSizeMB(const QString& pending, qint64 currentMB) const {
  return settings_page::appliedMaxFileSizeMB(pending.toStdString(), currentMB);
}

QString SettingsRules::maxSizeFieldText(const QString& pending, qint64 currentMB) const {
  return fromStd(settings_page::maxSizeFieldText(pending.toStdString(), currentMB));
}

QString SettingsRules::bitrateText(qint64 kbps) const {
  return fromStd(settings_page::bitrateText(kbps));
}

QString SettingsRules::frameRateCapText(qint64 framesPerSecond) const {
  return fromStd(settings_page::frameRateCapText(framesPerSecond));
}

QString SettingsRules::thermalStateTitle(const QString& rawName) const {
  return fromStd(settings_page::thermalStateTitle(rawName.toStdString()));
}

QString SettingsRules::permissionsTileValue(int blockerCount) const {
  return fromStd(settings_page::permissionsTileValue(blockerCount));
}

void registerSettingsRulesQmlTypes() {
  // The initializer of a function-local static runs once, which is what turns later calls into
  // no-ops; the value itself is not used.
  static const bool registered = [] {
    // One object for every engine (the app's and each view test's), never owned by one.
    qmlRegisterSingletonType<SettingsRules>(
        "Norvane.Views", 1, 0, "SettingsRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          QObject* object = &SettingsRules::instance();
          // Without this an engine could take the parentless object as its own and delete it,
          // although it is static and other engines still use it.
          QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
          return object;
        });
    return true;
  }();
  (void)registered;
}

}  // namespace norvane
