#pragma once

#include <QObject>
#include <QVariantList>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "host_app_ui/models/host_diagnostics_view_model.h"
#include "host_app_ui/qt/observable_bridge.h"

namespace norvane {

// The diagnostics model as QML sees it. An entry is a map with id, timestamp, severity, category,
// message and metadata (a map of texts). Lives on the GUI thread; the model stays on the core.
class DiagnosticsViewModelQt : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)

 public:
  DiagnosticsViewModelQt(std::shared_ptr<HostDiagnosticsViewModel> model,
                         asio::any_io_executor core, QObject* parent = nullptr);

  QVariantList items() const { return items_; }

  Q_INVOKABLE void load();
  Q_INVOKABLE void clear();

 signals:
  void itemsChanged();

 private:
  const std::shared_ptr<HostDiagnosticsViewModel> model_;
  const asio::any_io_executor core_;
  QVariantList items_;
  ObservableBridge itemsBridge_;
};

}  // namespace norvane
