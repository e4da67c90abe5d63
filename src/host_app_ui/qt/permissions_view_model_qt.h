#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "host_app/shell/host_permissions_view_model.h"
#include "host_app_ui/qt/observable_bridge.h"

namespace norvane {

// The permissions model as QML sees it. Rows are maps with kind, title, summary, helperText,
// authorizationState, isRequired, isGranted and settingsButtonTitle. The derived values are
// computed on the core with every change of the rows or of the refreshing flag. Lives on the GUI
// thread; the model stays on the core.
class PermissionsViewModelQt : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList statuses READ statuses NOTIFY statusesChanged)
  Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
  Q_PROPERTY(QString lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)
  Q_PROPERTY(QVariantList blockers READ blockers NOTIFY blockersChanged)
  Q_PROPERTY(QString dashboardSummary READ dashboardSummary NOTIFY dashboardSummaryChanged)
  Q_PROPERTY(bool permissionsResetByUpdate READ permissionsResetByUpdate NOTIFY
                 permissionsResetByUpdateChanged)

 public:
  PermissionsViewModelQt(std::shared_ptr<HostPermissionsViewModel> model,
                         asio::any_io_executor core, QObject* parent = nullptr);

  QVariantList statuses() const { return statuses_; }
  bool isRefreshing() const { return isRefreshing_; }
  QString lastErrorMessage() const { return lastErrorMessage_; }
  QVariantList blockers() const { return blockers_; }
  QString dashboardSummary() const { return dashboardSummary_; }
  bool permissionsResetByUpdate() const { return permissionsResetByUpdate_; }

  Q_INVOKABLE void refresh(bool requestOSPromptIfNeeded = false);
  // `kind` as the rows name it ("screenRecording", "accessibility"); another text does nothing.
  Q_INVOKABLE void openSettings(const QString& kind);

 signals:
  void statusesChanged();
  void isRefreshingChanged();
  void lastErrorMessageChanged();
  void blockersChanged();
  void dashboardSummaryChanged();
  void permissionsResetByUpdateChanged();

 private:
  struct Snapshot;
  void apply(const Snapshot& snapshot);

  const std::shared_ptr<HostPermissionsViewModel> model_;
  const asio::any_io_executor core_;
  QVariantList statuses_;
  bool isRefreshing_ = false;
  QString lastErrorMessage_;
  QVariantList blockers_;
  QString dashboardSummary_;
  bool permissionsResetByUpdate_ = false;
  ObservableBridge statusesBridge_, refreshingBridge_, errorBridge_;
};

}  // namespace norvane
