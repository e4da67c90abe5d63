/*
 * Mirrors the core's permissions model into Qt properties and sends QML's requests back to it. A
 * change of the rows or of the refreshing flag leads to one full Snapshot, built on the core and
 * then stored field by field by apply(); the error text travels over its own bridge. refresh() and
 * openSettings() only post work to the core and hand back no result, so QML learns of changes from
 * the signals.
 */
#include "host_app_ui/qt/permissions_view_model_qt.h"

#include <QVariantMap>
#include <utility>
#include <vector>

#include "host_app_ui/qt/qt_values.h"

namespace norvane {

namespace {

// Keeps the order of the rows. isGranted is worked out by the row and stored as a plain value,
// since QML gets maps and cannot call the method.
QVariantList rowList(const std::vector<FriendlyPermissionStatus>& rows) {
  QVariantList out;
  for (const auto& row : rows) {
    out.push_back(QVariantMap{
        {"kind", qt_values::text(rawValue(row.kind))},
        {"title", qt_values::text(row.title)},
        {"summary", qt_values::text(row.summary)},
        {"helperText", qt_values::text(row.helperText)},
        {"authorizationState", qt_values::text(rawValue(row.authorizationState))},
        {"isRequired", row.isRequired},
        {"isGranted", row.isGranted()},
        {"settingsButtonTitle", qt_values::text(row.settingsButtonTitle)},
    });
  }
  return out;
}

}  // namespace

// Read together on the core, so the rows and what is derived from them never disagree on screen.
struct PermissionsViewModelQt::Snapshot {
  QVariantList statuses;
  bool isRefreshing = false;
  QVariantList blockers;
  QString dashboardSummary;
  bool permissionsResetByUpdate = false;
};

PermissionsViewModelQt::PermissionsViewModelQt(std::shared_ptr<HostPermissionsViewModel> model,
                                               asio::any_io_executor core, QObject* parent)
    : QObject(parent), model_(std::move(model)), core_(std::move(core)) {
  // Ignores the update's own value and reads the model again, which lets both bridges share it. It
  // captures the model and not `this`, because it runs on the core while this object belongs to
  // the GUI thread.
  auto snapshot = [model = model_](auto) {
    return Snapshot{rowList(model->statuses()), model->isRefreshing(), rowList(model->blockers()),
                    qt_values::text(model->dashboardSummary()), model->permissionsResetByUpdate()};
  };
  auto apply = [this](const Snapshot& s) { this->apply(s); };
  statusesBridge_ = ObservableBridge::followMapped(
      core_, this, [model = model_] { return model->statusesUpdates(); }, snapshot, apply);
  refreshingBridge_ = ObservableBridge::followMapped(
      core_, this, [model = model_] { return model->isRefreshingUpdates(); }, snapshot, apply);
  // A cleared error arrives as an absent message and is stored as an empty string, so the old text
  // disappears.
  errorBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->lastErrorMessageUpdates(); },
      [this](const std::optional<std::string>& message) {
        qt_values::assign(this, lastErrorMessage_, qt_values::optionalText(message),
                          &PermissionsViewModelQt::lastErrorMessageChanged);
      });
}

// A snapshot from either bridge may repeat values already held; assign() emits nothing for those.
void PermissionsViewModelQt::apply(const Snapshot& s) {
  qt_values::assign(this, statuses_, s.statuses, &PermissionsViewModelQt::statusesChanged);
  qt_values::assign(this, isRefreshing_, s.isRefreshing,
                    &PermissionsViewModelQt::isRefreshingChanged);
  qt_values::assign(this, blockers_, s.blockers, &PermissionsViewModelQt::blockersChanged);
  qt_values::assign(this, dashboardSummary_, s.dashboardSummary,
                    &PermissionsViewModelQt::dashboardSummaryChanged);
  qt_values::assign(this, permissionsResetByUpdate_, s.permissionsResetByUpdate,
                    &PermissionsViewModelQt::permissionsResetByUpdateChanged);
}

void PermissionsViewModelQt::refresh(bool requestOSPromptIfNeeded) {
  // The closure shares ownership of the model, so posted work does not depend on this object still
  // existing.
  postToCore(core_, [model = model_, requestOSPromptIfNeeded] {
    return model->refresh(requestOSPromptIfNeeded);
  });
}

void PermissionsViewModelQt::openSettings(const QString& kind) {
  const auto parsed = enumFromRawValue<PermissionKind>(kind.toStdString());
  if (!parsed) return;
  postToCore(core_, [model = model_, kind = *parsed] { return model->openSettings(kind); });
}

}  // namespace norvane
