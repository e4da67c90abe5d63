/*
 * Feeds the agent-commands panel and keeps its copied mark in step with time. Copying sets the
 * clipboard, updates the mark and arms a one-shot timer; when that fires, the mark is asked to
 * expire and the timer is armed again if a reset is still pending. The mark decides what is due,
 * and the timer only wakes the object.
 */
#include "host_app_ui/qt/agent_commands_model.h"

#include <QVariantMap>

#include "host_app_ui/models/host_app_links.h"
#include "host_app_ui/qt/ui_clipboard.h"

namespace norvane {

namespace {

// Passes the length explicitly, since a string_view need not end in a null character.
QString fromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

AgentCommandsModel::AgentCommandsModel(QObject* parent) : QObject(parent) {
  resetTimer_.setSingleShot(true);
  // Qt's default coarse timer may be off by about 5 percent, early or late; this type aims for
  // millisecond accuracy.
  resetTimer_.setTimerType(Qt::PreciseTimer);
  connect(&resetTimer_, &QTimer::timeout, this, &AgentCommandsModel::expireDue);
}

QString AgentCommandsModel::style() const {
  return style_ == AgentCommandsStyle::onboarding ? QStringLiteral("onboarding")
                                                  : QStringLiteral("settings");
}

void AgentCommandsModel::setStyle(const QString& style) {
  const auto next = style == QLatin1String("onboarding") ? AgentCommandsStyle::onboarding
                                                         : AgentCommandsStyle::settings;
  // Compared after mapping, so an unknown text while the style is already "settings" emits
  // nothing.
  if (next == style_) return;
  style_ = next;
  emit styleChanged();
}

QString AgentCommandsModel::introText() const {
  return QString::fromStdString(inlineCodeToStyledText(agentCommandsIntro(style_)));
}

QVariantList AgentCommandsModel::commands() const {
  QVariantList rows;
  for (const auto& c : agentCommands()) {
    rows.push_back(QVariantMap{{QStringLiteral("id"), fromStd(c.id)},
                               {QStringLiteral("command"), fromStd(c.command)},
                               {QStringLiteral("hint"), fromStd(c.hint)}});
  }
  return rows;
}

QString AgentCommandsModel::copiedCommand() const {
  return mark_.copiedCommand() ? QString::fromStdString(*mark_.copiedCommand()) : QString();
}

QString AgentCommandsModel::websiteURL() const {
  return fromStd(HostAppLinks::websiteURL);
}

QString AgentCommandsModel::websiteAddress() const {
  return fromStd(HostAppLinks::withoutScheme(HostAppLinks::websiteURL));
}

void AgentCommandsModel::copy(const QString& command) {
  UiClipboard::instance().setText(command);
  // Must be asked before the mark is updated, or the row would already count as copied. Copying
  // the same row again emits no signal but still updates the mark and the timer.
  const bool changed = !mark_.isCopied(command.toStdString());
  mark_.copied(command.toStdString(), AgentCommandsCopyMark::Clock::now());
  if (changed) emit copiedCommandChanged();
  armTimer();
}

void AgentCommandsModel::expireDue() {
  if (mark_.expire(AgentCommandsCopyMark::Clock::now())) emit copiedCommandChanged();
  // Runs whether or not something expired, so a wake-up that comes too early leads to another wait
  // instead of a mark that stays.
  armTimer();
}

void AgentCommandsModel::armTimer() {
  const auto next = mark_.nextReset();
  if (!next) {
    resetTimer_.stop();
    return;
  }
  // Rounds up, because a wait cut to whole milliseconds could end just before the reset: 1499.2 ms
  // becomes 1500.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*next - AgentCommandsCopyMark::Clock::now());
  // A reset already past gives a negative wait; 0 makes the timer fire as soon as the event loop
  // runs again.
  resetTimer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

}  // namespace norvane
