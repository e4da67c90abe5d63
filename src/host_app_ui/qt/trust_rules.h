#pragma once

// The pairing banner's rules for QML: the countdown and the short forms of the request, computed
// by the plain models. Singleton `TrustRules` of `import Norvane.Views 1.0`; stateless, so one
// object serves every engine.

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace norvane {

class TrustRules : public QObject {
  Q_OBJECT

 public:
  static TrustRules& instance();

  // { seconds (shown, never below 0), text ("Auto-rejects in 42s"), urgent (red) }.
  Q_INVOKABLE QVariantMap countdown(double deadlineMs, double nowMs) const;
  Q_INVOKABLE QString fingerprintLine(const QString& fingerprint) const;
  Q_INVOKABLE QString requestLine(const QString& displayName) const;

 private:
  TrustRules() = default;
};

// Registers TrustRules, PermissionRules and CompactDashboardRules under Norvane.Views. Called by
// registerHostViewQmlTypes(); later calls do nothing.
void registerTrustRulesQmlTypes();

}  // namespace norvane
