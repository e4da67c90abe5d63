/*
 * Lets QML read the shell's texts by converting arguments to standard strings, asking
 * HostShellTexts, and converting the answers back. Nothing is kept between calls. The views reach
 * these methods only after registerHostShellQmlTypes() has made the singleton known to the QML
 * engine.
 */
#include "host_app_ui/qt/host_shell_texts_object.h"

#include <QQmlEngine>
#include <optional>
#include <string>

#include "host_app_ui/models/host_shell_texts.h"

namespace norvane {

namespace {

std::optional<std::string> optionalText(const QVariant& value) {
  // QML's undefined arrives as an invalid variant and its null as a valid one holding null; both
  // mean that there is no text.
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString().toStdString();
}

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

QVariantMap HostShellTextsObject::appearanceButton(bool prefersDark) const {
  const auto button = HostShellTexts::appearanceButton(prefersDark);
  return {{QStringLiteral("title"), q(button.title)},
          {QStringLiteral("symbol"), q(button.symbol)},
          {QStringLiteral("help"), q(button.help)}};
}

QString HostShellTextsObject::trustAlertTitle(const QVariant& displayName) const {
  return q(HostShellTexts::trustAlertTitle(optionalText(displayName)));
}

QString HostShellTextsObject::trustAlertMessage(const QString& displayName) const {
  return q(HostShellTexts::trustAlertMessage(displayName.toStdString()));
}

QString HostShellTextsObject::fileAlertTitle(const QVariant& fileName) const {
  return q(HostShellTexts::fileAlertTitle(optionalText(fileName)));
}

QString HostShellTextsObject::fileAlertMessage(const QString& destinationDescription) const {
  return q(HostShellTexts::fileAlertMessage(destinationDescription.toStdString()));
}

void registerHostShellQmlTypes() {
  // A static local is initialised once, even with concurrent callers, so repeated calls do not
  // register the type again.
  static const bool registered = [] {
    // One stateless object per engine, owned by that engine.
    qmlRegisterSingletonType<HostShellTextsObject>(
        "Norvane.Views", 1, 0, "ShellTexts",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new HostShellTextsObject; });
    return true;
  }();
  (void)registered;
}

}  // namespace norvane
