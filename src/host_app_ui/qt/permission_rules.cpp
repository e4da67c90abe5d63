/*
 * Hands QML the texts and dot roles that PermissionReadinessTexts and PermissionExplainerTexts
 * produce, converted to Qt types. Nothing is kept here: a blocker count, an authorization state or
 * the remote-input flag is passed on with each call, so QML has to ask again when one changes.
 */
#include "host_app_ui/qt/permission_rules.h"

#include "host_app_ui/models/permission_readiness_texts.h"

namespace norvane {

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// Created on the first call and never deleted, so no destructor runs at exit and a late reader
// still finds a live object.
PermissionRules& PermissionRules::instance() {
  static PermissionRules* rules = new PermissionRules;
  return *rules;
}

QString PermissionRules::openSettingsTitle() const {
  return QString::fromUtf8(PermissionReadinessTexts::kOpenSettingsTitle);
}

QString PermissionRules::resetTitle() const {
  return QString::fromUtf8(PermissionReadinessTexts::kResetTitle);
}

QString PermissionRules::resetBody() const {
  return QString::fromUtf8(PermissionReadinessTexts::kResetBody);
}

QString PermissionRules::summary(int blockers) const {
  return q(PermissionReadinessTexts::summary(blockers));
}

QString PermissionRules::requiredWarning(int blockers) const {
  return q(PermissionReadinessTexts::requiredWarning(blockers));
}

QString PermissionRules::dotRole(const QString& authorizationState) const {
  return QString::fromUtf8(PermissionReadinessTexts::dotRole(authorizationState.toStdString()));
}

QVariantMap PermissionRules::explainerTexts(bool supportsRemoteInput) const {
  // One forHost() result supplies the whole map, so title, symbols and bodies belong to the same
  // variant. QML looks the entries up by these key strings; a key renamed only here reads as
  // undefined there.
  const auto t = PermissionExplainerTexts::forHost(supportsRemoteInput);
  return {{QStringLiteral("title"), q(t.title)},
          {QStringLiteral("intro"), q(t.intro)},
          {QStringLiteral("firstSymbol"), q(t.firstSymbol)},
          {QStringLiteral("firstTitle"), q(t.firstTitle)},
          {QStringLiteral("firstBody"), q(t.firstBody)},
          {QStringLiteral("secondSymbol"), q(t.secondSymbol)},
          {QStringLiteral("secondTitle"), q(t.secondTitle)},
          {QStringLiteral("secondBody"), q(t.secondBody)},
          {QStringLiteral("privacyHeading"), q(t.privacyHeading)},
          {QStringLiteral("privacyText"), q(t.privacyText)}};
}

}  // namespace norvane
