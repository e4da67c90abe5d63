/*
 * Turns the dashboard's QML arguments into the types of the plain models, calls them and turns the
 * answers back into Qt values. Raw names pass through parse(), optional strings through
 * optionalText(), and finished wording through text(); the rules themselves stay in DashboardTexts
 * and the free functions hostStatus() and takesConnections(). The methods are const and store
 * nothing, so a QML binding must pass in every state its text depends on.
 * registerDashboardRulesQmlTypes() has to run before QML that imports the singleton is loaded.
 */
#include "host_app_ui/qt/dashboard_rules.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QVariantMap>
#include <optional>
#include <string>

#include "host_app_ui/models/dashboard_texts.h"

namespace norvane {

namespace {

// Matches the name against the enum's raw values and falls back to the first entry of its `cases`
// table. That table must therefore not be empty, and moving another case to the front changes what
// unknown names mean: with idle first, an unrecognised phase reads as idle.
template <class E>
E parse(const QString& name) {
  return enumFromRawValue<E>(name.toStdString()).value_or(EnumTraits<E>::cases[0].first);
}

// A JS string is a value; null, undefined and anything else are none.
std::optional<std::string> optionalText(const QVariant& value) {
  // The check is on the exact type, so a number such as 5 counts as none rather than becoming the
  // text "5".
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

DashboardRules& DashboardRules::instance() {
  // Never deleted: QML engines receive a pointer to this object, which has to outlive them.
  static DashboardRules* rules = new DashboardRules;
  return *rules;
}

QString DashboardRules::heroPrimaryText(const QString& phase, bool hasBlockers,
                                        const QVariant& connectedClientName,
                                        const QString& advertiserStatus) const {
  // When QML leaves out advertiserStatus, the default empty QString goes through parse() like any
  // other name.
  return text(DashboardTexts::heroPrimaryText(parse<SessionPhase>(phase), hasBlockers,
                                              optionalText(connectedClientName),
                                              parse<AdvertisementState>(advertiserStatus)));
}

QString DashboardRules::statusSubtitle(const QString& phase, const QString& advertiserStatus,
                                       const QString& failureReason) const {
  return text(DashboardTexts::statusSubtitle(parse<SessionPhase>(phase),
                                             parse<AdvertisementState>(advertiserStatus),
                                             failureReason.toStdString()));
}

QString DashboardRules::heroSecondaryText(const QString& phase, const QString& advertiserStatus,
                                          const QString& hostName, const QVariant& errorMessage,
                                          const QString& failureReason) const {
  return text(DashboardTexts::heroSecondaryText(
      parse<SessionPhase>(phase), parse<AdvertisementState>(advertiserStatus),
      hostName.toStdString(), optionalText(errorMessage), failureReason.toStdString()));
}

QString DashboardRules::formattedBitrate(qint64 kbps) const {
  return text(DashboardTexts::formattedBitrate(kbps));
}

QString DashboardRules::hostStatus(const QString& phase, bool hasBlockers,
                                   const QString& advertiserStatus) const {
  // The norvane:: qualifier is needed: inside this member function the plain name would find the
  // member itself, not the free function that takes enums.
  return text(std::string(rawValue(norvane::hostStatus(
      parse<SessionPhase>(phase), hasBlockers, parse<AdvertisementState>(advertiserStatus)))));
}

bool DashboardRules::takesConnections(const QString& phase) const {
  // Qualified for the same reason as in hostStatus(): the member hides the free function of that
  // name.
  return norvane::takesConnections(parse<SessionPhase>(phase));
}

QString DashboardRules::phaseNotificationText(const QString& phase, bool hasBlockers,
                                              const QString& advertiserStatus) const {
  return text(DashboardTexts::phaseNotificationText(parse<SessionPhase>(phase), hasBlockers,
                                                    parse<AdvertisementState>(advertiserStatus)));
}

QString DashboardRules::thermalText(const QString& thermalState) const {
  return text(DashboardTexts::thermalText(parse<AppThermalState>(thermalState)));
}

QString DashboardRules::thermalColorRole(const QString& thermalState) const {
  // Role names are read as Latin-1, so characters outside it in a role name would come out
  // garbled.
  return QString::fromLatin1(
      DashboardTexts::thermalColorRole(parse<AppThermalState>(thermalState)));
}

QString DashboardRules::permissionBannerText(int blockers) const {
  // Clamped before the cast to an unsigned type: -1 would otherwise become the largest
  // std::size_t, and the banner would be asked for that many blockers. With the clamp, -1 counts
  // as 0.
  return text(
      DashboardTexts::permissionBannerText(static_cast<std::size_t>(std::max(0, blockers))));
}

QString DashboardRules::statusColorRole(const QString& phase, bool hasBlockers,
                                        const QString& advertiserStatus) const {
  return QString::fromLatin1(DashboardTexts::statusColorRole(
      parse<SessionPhase>(phase), hasBlockers, parse<AdvertisementState>(advertiserStatus)));
}

QString DashboardRules::frameColorRole(const QString& phase, bool hasBlockers,
                                       const QString& advertiserStatus) const {
  return QString::fromLatin1(DashboardTexts::frameColorRole(
      parse<SessionPhase>(phase), hasBlockers, parse<AdvertisementState>(advertiserStatus)));
}

QVariantList DashboardRules::connectAddresses(const QVariant& lanAddress,
                                              const QVariant& tailscaleInfo) const {
  std::optional<std::string> lan = optionalText(lanAddress);
  // QML may pass "" for a missing address; made equal to none here, so the model has one form of
  // absence to handle.
  if (lan && lan->empty()) lan.reset();
  std::optional<TailscaleAddress> tailscale;
  // Null or undefined converts to an empty map, so the lookup below finds no key and `tailscale`
  // stays unset.
  const QVariantMap info = tailscaleInfo.toMap();
  // The presence of the key decides whether there is a Tailscale address; dnsName may be null or
  // missing and then becomes none.
  if (info.contains(QStringLiteral("ipAddress")))
    tailscale = TailscaleAddress{info.value(QStringLiteral("ipAddress")).toString().toStdString(),
                                 optionalText(info.value(QStringLiteral("dnsName")))};
  QVariantList entries;
  // Keeps the model's order, so the list index in QML is the index of the model's entry.
  for (const auto& entry : DashboardTexts::connectAddresses(lan, tailscale))
    entries.append(QVariantMap{{QStringLiteral("label"), text(entry.label)},
                               {QStringLiteral("value"), text(entry.value)}});
  return entries;
}

QString DashboardRules::addressCopiedText(const QString& label) const {
  return text(DashboardTexts::addressCopiedText(label.toStdString()));
}

void registerDashboardRulesQmlTypes() {
  // The initialiser of a function-local static runs once, which is what makes later calls do
  // nothing.
  static const bool registered = [] {
    qmlRegisterSingletonType<DashboardRules>(
        "Norvane.Views", 1, 0, "DashboardRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          QObject* object = &DashboardRules::instance();
          // Without this the engine would take ownership of the returned object and delete it on
          // its own destruction, leaving instance() with a dangling reference for the next engine.
          QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
          return object;
        });
    return true;
  }();
  (void)registered;
}

}  // namespace norvane
