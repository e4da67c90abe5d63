#pragma once

// The text rules of the paired-devices and diagnostics pages (models/*_page_texts.h) as QML
// reaches them: the singleton `PageTexts` of `import Norvane.Views 1.0`. Stateless apart from the
// locale its dates are written in; lives on the GUI thread.

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "host_app_ui/models/diagnostics_page_texts.h"

namespace norvane {

class PageTexts : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString pairedDevicesSubtitle READ pairedDevicesSubtitle CONSTANT)
  Q_PROPERTY(QString revokeMessage READ revokeMessage CONSTANT)
  Q_PROPERTY(QString clearMessage READ clearMessage CONSTANT)
  Q_PROPERTY(QString encoderSubtitle READ encoderSubtitle CONSTANT)
  Q_PROPERTY(QString transportSubtitle READ transportSubtitle CONSTANT)
  Q_PROPERTY(QString revealExportTitle READ revealExportTitle CONSTANT)
  Q_PROPERTY(QString copyExportPathTitle READ copyExportPathTitle CONSTANT)

 public:
  // `locale` writes the dates; the user's own by default.
  explicit PageTexts(QLocale locale = QLocale(), QObject* parent = nullptr);

  QString pairedDevicesSubtitle() const;
  QString revokeMessage() const;
  QString clearMessage() const;
  QString encoderSubtitle() const;
  QString transportSubtitle() const;
  QString revealExportTitle() const;
  QString copyExportPathTitle() const;

  Q_INVOKABLE QString capitalized(const QString& enumName) const;
  Q_INVOKABLE QString tabTitle(const QString& tab) const;
  // Rows ({label, value, monospaced}) of the three pipeline cards, from the environment's
  // `pipeline` map (null or undefined optionals remove their rows).
  Q_INVOKABLE QVariantList captureRows(const QVariantMap& pipeline) const;
  Q_INVOKABLE QVariantList encoderRows(const QVariantMap& pipeline) const;
  Q_INVOKABLE QVariantList transportRows(const QVariantMap& pipeline) const;
  // AppColor role names.
  Q_INVOKABLE QString permissionsAccentRole(bool hasBlockers) const;
  Q_INVOKABLE QString permissionSummaryRole(const QString& authorizationState) const;
  Q_INVOKABLE QString severityRole(const QString& severity) const;
  // The entries the Recent Events card lists, of the loaded ones (newest first).
  Q_INVOKABLE QVariantList recentEvents(const QVariantList& items) const;
  // An event's time of day with seconds, no date; a paired device's abbreviated date and
  // short time. Both in local time.
  Q_INVOKABLE QString eventTime(const QDateTime& timestamp) const;
  Q_INVOKABLE QString deviceDate(const QDateTime& date) const;
  Q_INVOKABLE QString revokeButtonTitle(const QString& displayName) const;
  Q_INVOKABLE QString deviceName(const QString& displayName) const;
  Q_INVOKABLE QString fingerprintPrefix(const QString& fingerprint) const;

  static DiagnosticsPipelineSnapshot snapshot(const QVariantMap& pipeline);

 private:
  const QLocale locale_;
};

// Registers `PageTexts` under `import Norvane.Views 1.0` (once per process).
void registerPageTextsQmlTypes();

}  // namespace norvane
