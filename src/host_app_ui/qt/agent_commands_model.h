#pragma once

// The agent-commands panel's QML side (type `AgentCommandsModel` of `import Norvane.Design 1.0`):
// the rows and intro for the chosen style, and copying a row, which marks it for 1.5 s. Rules
// and timing are models/agent_commands.h; this object copies through the clipboard and wakes
// itself with a timer when the next reset is due. GUI thread only.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include "host_app_ui/models/agent_commands.h"

namespace norvane {

class AgentCommandsModel : public QObject {
  Q_OBJECT
  // "settings" or "onboarding"; any other text counts as "settings".
  Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY styleChanged)
  Q_PROPERTY(QString introText READ introText NOTIFY styleChanged)
  // Each entry: {id, command, hint}.
  Q_PROPERTY(QVariantList commands READ commands CONSTANT)
  // The command most recently copied while its mark shows; empty otherwise.
  Q_PROPERTY(QString copiedCommand READ copiedCommand NOTIFY copiedCommandChanged)
  Q_PROPERTY(QString websiteURL READ websiteURL CONSTANT)
  Q_PROPERTY(QString websiteAddress READ websiteAddress CONSTANT)

 public:
  explicit AgentCommandsModel(QObject* parent = nullptr);

  QString style() const;
  void setStyle(const QString& style);
  QString introText() const;
  QVariantList commands() const;
  QString copiedCommand() const;
  QString websiteURL() const;
  QString websiteAddress() const;

  // Puts `command` on the clipboard as plain text and marks its row.
  Q_INVOKABLE void copy(const QString& command);

 signals:
  void styleChanged();
  void copiedCommandChanged();

 private:
  void expireDue();
  void armTimer();

  AgentCommandsStyle style_ = AgentCommandsStyle::settings;
  AgentCommandsCopyMark mark_;
  QTimer resetTimer_;
};

}  // namespace norvane
