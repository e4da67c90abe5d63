#pragma once

// The dashboard's text and colour rules (DashboardTexts) for QML: the singleton `DashboardRules`
// of `import Norvane.Views 1.0`. Phases, advertisement and thermal states arrive as their raw
// names, as the environment publishes them; an unknown name reads as the first case (idle,
// stopped, nominal). Colours come back as palette role names. GUI thread only.

#include <QObject>
#include <QString>
#include <QVariant>

namespace norvane {

class DashboardRules : public QObject {
  Q_OBJECT

 public:
  static DashboardRules& instance();

  // `connectedClientName` and `errorMessage`: a string, or null/undefined for none;
  // `failureReason`: the advertiser's reason for the user, "" for none.
  Q_INVOKABLE QString heroPrimaryText(const QString& phase, bool hasBlockers,
                                      const QVariant& connectedClientName,
                                      const QString& advertiserStatus = QString()) const;
  Q_INVOKABLE QString statusSubtitle(const QString& phase, const QString& advertiserStatus,
                                     const QString& failureReason = QString()) const;
  Q_INVOKABLE QString heroSecondaryText(const QString& phase, const QString& advertiserStatus,
                                        const QString& hostName, const QVariant& errorMessage,
                                        const QString& failureReason = QString()) const;
  Q_INVOKABLE QString formattedBitrate(qint64 kbps) const;
  // The card's status (HostStatus) as its raw name: what the notice and the frame follow.
  Q_INVOKABLE QString hostStatus(const QString& phase, bool hasBlockers,
                                 const QString& advertiserStatus = QString()) const;
  Q_INVOKABLE QString phaseNotificationText(const QString& phase, bool hasBlockers = false,
                                            const QString& advertiserStatus = QString()) const;
  Q_INVOKABLE QString thermalText(const QString& thermalState) const;
  Q_INVOKABLE QString thermalColorRole(const QString& thermalState) const;
  Q_INVOKABLE QString permissionBannerText(int blockers) const;
  Q_INVOKABLE QString statusColorRole(const QString& phase, bool hasBlockers,
                                      const QString& advertiserStatus = QString()) const;
  Q_INVOKABLE QString frameColorRole(const QString& phase, bool hasBlockers,
                                     const QString& advertiserStatus = QString()) const;
  // The host listens at its addresses (takesConnections): only then does the dashboard offer
  // them and show its stream's figures.
  Q_INVOKABLE bool takesConnections(const QString& phase) const;
  // `lanAddress`: a string ("" or null for none); `tailscaleInfo`: null or
  // { ipAddress, dnsName (string or null) }. Returns a list of { label, value }.
  Q_INVOKABLE QVariantList connectAddresses(const QVariant& lanAddress,
                                            const QVariant& tailscaleInfo) const;
  Q_INVOKABLE QString addressCopiedText(const QString& label) const;

 private:
  DashboardRules() = default;
};

// Registers `DashboardRules` under `import Norvane.Views 1.0`; later calls do nothing.
void registerDashboardRulesQmlTypes();

}  // namespace norvane
