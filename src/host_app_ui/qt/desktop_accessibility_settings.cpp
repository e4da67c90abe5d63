/*
 * Merges the settings portal and the X settings manager into two yes/no choices. Portal values
 * arrive by two routes, the ReadAll answer and SettingChanged, and both go through unwrap() and
 * take() into optional members; X settings stay in xsettings_ and are queried when needed. After
 * each route, publish() compares the merged choices with those last told and emits changed() if
 * one differs. The getters compute from the current members, so they answer before the portal has
 * replied.
 */
#include "host_app_ui/qt/desktop_accessibility_settings.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QStringList>

namespace norvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");

using Namespaces = QMap<QString, QVariantMap>;

// The portal wraps values in a variant of their own; unwrapped here, whatever the depth.
QVariant unwrap(QVariant value) {
  while (value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

DesktopAccessibilitySettings::DesktopAccessibilitySettings(QDBusConnection bus,
                                                           const std::string& display,
                                                           QObject* parent)
    : QObject(parent), bus_(std::move(bus)), xsettings_(display) {
  connect(&xsettings_, &DesktopXSettings::changed, this, [this] { publish(); });
  // xsettings_ did its first read while it was being constructed, before the connect above, so its
  // values are taken into account here. No receiver can be connected to this object yet: its owner
  // must read the getters once after construction.
  publish();
  // Qt needs the map type registered before it can decode the ReadAll answer into Namespaces.
  qDBusRegisterMetaType<Namespaces>();
  if (!bus_.isConnected()) return;
  // Subscribed before the read, so that no change falls between the two.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(settingChanged(QDBusMessage)));
  QDBusMessage readAll =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ReadAll"));
  readAll << QStringList{kAppearance, kGnomeInterface};
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(readAll), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<Namespaces> reply = *call;
    if (reply.isError()) return;  // no portal: today's defaults stay
    const Namespaces namespaces = reply.value();
    for (auto ns = namespaces.begin(); ns != namespaces.end(); ++ns)
      for (auto key = ns->begin(); key != ns->end(); ++key)
        take(ns.key(), key.key(), unwrap(key.value()));
    // Told once after all keys are taken, so a reply that alters both choices gives one changed()
    // and listeners see no half-applied state.
    publish();
  });
}

bool DesktopAccessibilitySettings::reduceMotion() const {
  // One source asking for less motion is enough, and an unset source counts as not asking. With
  // the portal at 0, GNOME unset and Gtk/EnableAnimations at 0, the result is true.
  return reducedMotion_.value_or(0) == 1 || !enableAnimations_.value_or(true) ||
         xsettings_.integer("Gtk/EnableAnimations").value_or(1) == 0;
}

bool DesktopAccessibilitySettings::reduceTransparency() const {
  return contrast_.value_or(0) == 1;
}

void DesktopAccessibilitySettings::settingChanged(const QDBusMessage& message) {
  const QVariantList arguments = message.arguments();
  // Guards the three index accesses below; a signal with another number of arguments is dropped.
  if (arguments.size() != 3) return;
  take(arguments[0].toString(), arguments[1].toString(), unwrap(arguments[2]));
  publish();
}

void DesktopAccessibilitySettings::publish() {
  // Compares the merged result, not the single settings: if reduced-motion is already 1 and
  // GNOME's animations are then turned off, reduceMotion() stays true and nothing is emitted.
  if (reduceMotion() == toldMotion_ && reduceTransparency() == toldTransparency_) return;
  toldMotion_ = reduceMotion();
  toldTransparency_ = reduceTransparency();
  emit changed();
}

// Stores without emitting, so callers can take several keys and must call publish() afterwards.
void DesktopAccessibilitySettings::take(const QString& ns, const QString& key,
                                        const QVariant& value) {
  if (ns == kAppearance && key == QStringLiteral("reduced-motion"))
    reducedMotion_ = value.toUInt();
  else if (ns == kAppearance && key == QStringLiteral("contrast"))
    contrast_ = value.toUInt();
  else if (ns == kGnomeInterface && key == QStringLiteral("enable-animations"))
    enableAnimations_ = value.toBool();
}

}  // namespace norvane
