#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "diagnostics/event_log_store.h"
#include "shared_models/event_log_item.h"

namespace norvane {

// The diagnostics page's event list: a window of the newest entries of the shared log, newest
// first, and emptying the log. It reads the log only when asked, so later entries appear at the
// next load. The store answers promptly from any thread, so its calls are made in place; the
// operations are called on the main executor.
class HostDiagnosticsViewModel {
 public:
  // The page shows at most this many of the entries the log keeps.
  static constexpr std::int64_t kWindow = 100;

  explicit HostDiagnosticsViewModel(std::shared_ptr<EventLogStoreProtocol> eventLogStore);
  HostDiagnosticsViewModel(const HostDiagnosticsViewModel&) = delete;
  HostDiagnosticsViewModel& operator=(const HostDiagnosticsViewModel&) = delete;

  // Published; readable from any thread, changed on the main executor only.
  Observable<std::vector<EventLogItem>>& items() { return items_; }

  asio::awaitable<void> load();
  // Empties the log, then reads it again: whatever was appended in between is shown.
  asio::awaitable<void> clear();

 private:
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  Observable<std::vector<EventLogItem>> items_;
};

}  // namespace norvane
