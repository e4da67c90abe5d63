/*
 * Answers QML's questions about the pairing banner by calling the plain countdown and text
 * functions, converting strings between QString and std::string on the way. Also registers this
 * singleton and two sibling rule objects for QML.
 */
#include "host_app_ui/qt/trust_rules.h"

#include "host_app_ui/models/trust_prompt_countdown.h"
#include "host_app_ui/qt/compact_dashboard_rules.h"
#include "host_app_ui/qt/permission_rules.h"
#include "host_app_ui/qt/shared_qml_singleton.h"

namespace norvane {

TrustRules& TrustRules::instance() {
  static TrustRules* rules = new TrustRules;
  return *rules;
}

// QML reads the result by these key strings, so renaming one here gives the view undefined instead
// of a build error.
QVariantMap TrustRules::countdown(double deadlineMs, double nowMs) const {
  const auto c = TrustPromptCountdown::at(deadlineMs, nowMs);
  return {{QStringLiteral("seconds"), c.shownSeconds},
          {QStringLiteral("text"), QString::fromStdString(c.text)},
          {QStringLiteral("urgent"), c.urgent}};
}

QString TrustRules::fingerprintLine(const QString& fingerprint) const {
  return QString::fromStdString(trustPromptFingerprintLine(fingerprint.toStdString()));
}

QString TrustRules::requestLine(const QString& displayName) const {
  return QString::fromStdString(trustPromptRequestLine(displayName.toStdString()));
}

void registerTrustRulesQmlTypes() {
  // Initialising a function-local static runs the lambda once, even if threads race here.
  static const bool registered = [] {
    const char* uri = "Norvane.Views";
    registerSharedQmlSingleton<TrustRules>(uri, "TrustRules");
    registerSharedQmlSingleton<PermissionRules>(uri, "PermissionRules");
    registerSharedQmlSingleton<CompactDashboardRules>(uri, "CompactDashboardRules");
    return true;
  }();
  (void)registered;
}

}  // namespace norvane
