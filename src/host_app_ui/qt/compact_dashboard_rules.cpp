/*
 * Answers QML's questions about the compact dashboard by converting arguments to standard C++
 * types, asking the plain models and converting the result back. Wording comes from
 * CompactDashboardTexts and the moving lights from CompactCardEffects. The methods keep no state
 * between calls: an animation passes its time `t` in, so equal arguments are forwarded equally.
 */
#include "host_app_ui/qt/compact_dashboard_rules.h"

#include <QVariantList>
#include <optional>
#include <string>

#include "host_app_ui/models/compact_dashboard_texts.h"

namespace norvane {

namespace {

std::optional<std::string> optionalText(const QVariant& value) {
  // Null and undefined both become "no value"; other values go through QVariant's string
  // conversion, so a number 12 arrives at the model as "12".
  if (value.isNull() || !value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

QVariantMap point(double x, double y) {
  return {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

QVariantMap light(const CompactCardEffects::Light& l) {
  // Starts from the point map, so a light has the same `x` and `y` keys as the sheen's ends, plus
  // its opacity.
  QVariantMap map = point(l.x, l.y);
  map.insert(QStringLiteral("opacity"), l.opacity);
  return map;
}

}  // namespace

CompactDashboardRules& CompactDashboardRules::instance() {
  // Never deleted, so the reference stays valid for as long as the process runs.
  static CompactDashboardRules* rules = new CompactDashboardRules;
  return *rules;
}

QString CompactDashboardRules::stateTag(const QString& phase, int blockers) const {
  return QString::fromStdString(CompactDashboardTexts::stateTag(phase.toStdString(), blockers));
}

QString CompactDashboardRules::statusLine(const QString& phase, int blockers,
                                          const QVariant& clientName) const {
  return QString::fromStdString(
      CompactDashboardTexts::statusLine(phase.toStdString(), blockers, optionalText(clientName)));
}

QString CompactDashboardRules::versionLabel(const QVariant& version, const QVariant& build) const {
  return QString::fromStdString(
      CompactDashboardTexts::versionLabel(optionalText(version), optionalText(build)));
}

bool CompactDashboardRules::offersStart(const QString& phase) const {
  return CompactDashboardTexts::offersStart(phase.toStdString());
}

QVariantMap CompactDashboardRules::effects(double t) const {
  // One evaluation supplies both light lists and the sheen, so they belong to the same instant;
  // separate calls with different times would let them drift apart.
  const auto e = CompactCardEffects::at(t);
  QVariantList glow, bloom;
  for (const auto& l : e.glow) glow.append(light(l));
  for (const auto& l : e.bloom) bloom.append(light(l));
  return {{QStringLiteral("glow"), glow},
          {QStringLiteral("bloom"), bloom},
          {QStringLiteral("sheenStart"), point(e.sheenStartX, e.sheenStartY)},
          {QStringLiteral("sheenEnd"), point(e.sheenEndX, e.sheenEndY)}};
}

double CompactDashboardRules::borderStartOpacity(bool glow, double t, bool animated) const {
  return CompactCardEffects::borderStartOpacity(glow, t, animated);
}

double CompactDashboardRules::activityBarHeight(int index, double t, bool active) const {
  return CompactCardEffects::activityBarHeight(index, t, active);
}

}  // namespace norvane
