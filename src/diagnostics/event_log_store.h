#pragma once

// The event log as every writer and reader sees it; the composition root hands one shared store
// to all services.

#include <cstdint>
#include <vector>

#include "shared_models/event_log_item.h"

namespace norvane {

// Implementations are safe to call from any thread and from coroutines on any executor: each
// call is serialised internally and returns promptly (no I/O, no waiting on other work), so a
// writer never needs to hop to another executor or start a task just to append.
class EventLogStoreProtocol {
 public:
  virtual ~EventLogStoreProtocol() = default;

  virtual void append(EventLogItem item) = 0;
  // The most recent min(limit, count) items, newest first; a copy later appends do not touch.
  virtual std::vector<EventLogItem> recentItems(std::int64_t limit) = 0;
  virtual void removeAll() = 0;
};

}  // namespace norvane
