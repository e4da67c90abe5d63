#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "diagnostics/event_log_store.h"

namespace norvane {

// The bounded in-memory log: keeps the newest `limit` items in append order and forgets the
// oldest. Each item's message is kept as one display line (displayLine): control and invisible
// format characters become spaces. Calls from any thread are serialised by a mutex and never wait
// on anything else.
class InMemoryEventLogStore final : public EventLogStoreProtocol {
 public:
  // A negative limit keeps nothing, like 0.
  explicit InMemoryEventLogStore(std::int64_t limit);

  void append(EventLogItem item) override;
  // A negative limit gives nothing, like 0.
  std::vector<EventLogItem> recentItems(std::int64_t limit) override;
  void removeAll() override;

  std::int64_t limit() const { return limit_; }

 private:
  const std::int64_t limit_;
  std::mutex mutex_;
  std::deque<EventLogItem> items_;  // oldest first
};

}  // namespace norvane
