/*
 * Feeds QML a list of log entries that follows a model living on another executor. The
 * subscription runs one way, from the model through a conversion into items_, while load() and
 * clear() travel the other way as posted calls. Neither touches items_ itself, so their effect
 * shows only once the model publishes a new list.
 */
#include "host_app_ui/qt/diagnostics_view_model_qt.h"

#include <QVariantMap>
#include <utility>
#include <vector>

#include "host_app_ui/qt/qt_values.h"
#include "shared_protocol/quoted_display_name.h"

namespace norvane {

DiagnosticsViewModelQt::DiagnosticsViewModelQt(std::shared_ptr<HostDiagnosticsViewModel> model,
                                               asio::any_io_executor core, QObject* parent)
    : QObject(parent), model_(std::move(model)), core_(std::move(core)) {
  // Up to a hundred entries: converted on the core, so the GUI thread only swaps the list.
  auto toList = [](const std::vector<EventLogItem>& items) {
    // Runs off the GUI thread, so it captures nothing and must not read this object's members.
    QVariantList out;
    for (const auto& item : items) {
      QVariantMap metadata;
      for (const auto& [key, value] : item.metadata)
        metadata.insert(qt_values::text(key), qt_values::text(value));
      out.push_back(QVariantMap{
          {"id", qt_values::uuid(item.id)},
          {"timestamp", qt_values::dateTime(item.timestamp)},
          {"severity", qt_values::text(rawValue(item.severity))},
          {"category", qt_values::text(item.category)},
          // A quoted client name stands isolated, as in the rest of the window.
          {"message", qt_values::text(withQuotedNamesIsolated(item.message))},
          {"metadata", metadata},
      });
    }
    return out;
  };
  itemsBridge_ = ObservableBridge::followMapped(
      core_, this, [model = model_] { return model->items().subscribe(); }, toList,
      [this](QVariantList items) {
        qt_values::assign(this, items_, std::move(items), &DiagnosticsViewModelQt::itemsChanged);
      });
}

void DiagnosticsViewModelQt::load() {
  // The lambda holds its own reference to the model, because this object may be gone before the
  // core runs it.
  postToCore(core_, [model = model_] { return model->load(); });
}

void DiagnosticsViewModelQt::clear() {
  postToCore(core_, [model = model_] { return model->clear(); });
}

}  // namespace norvane
