/*
 * Publishes the newest window of the shared log; clearing empties the log first, then publishes
 * through the same read, so the list follows what the store holds.
 */
#include "host_app_ui/models/host_diagnostics_view_model.h"

#include <utility>

namespace norvane {

HostDiagnosticsViewModel::HostDiagnosticsViewModel(
    std::shared_ptr<EventLogStoreProtocol> eventLogStore)
    : eventLogStore_(std::move(eventLogStore)) {}

asio::awaitable<void> HostDiagnosticsViewModel::load() {
  items_.set(eventLogStore_->recentItems(kWindow));
  co_return;
}

asio::awaitable<void> HostDiagnosticsViewModel::clear() {
  eventLogStore_->removeAll();
  items_.set(eventLogStore_->recentItems(kWindow));
  co_return;
}

}  // namespace norvane
