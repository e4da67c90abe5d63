#include "diagnostics/in_memory_event_log_store.h"

#include <algorithm>
#include <utility>

namespace norvane {

InMemoryEventLogStore::InMemoryEventLogStore(std::int64_t limit)
    : limit_(std::max<std::int64_t>(limit, 0)) {}

void InMemoryEventLogStore::append(EventLogItem item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
  const auto kept = static_cast<std::size_t>(limit_);
  if (items_.size() > kept)
    items_.erase(items_.begin(),
                 items_.begin() + static_cast<std::ptrdiff_t>(items_.size() - kept));
}

std::vector<EventLogItem> InMemoryEventLogStore::recentItems(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  const auto count =
      std::min(items_.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  return std::vector<EventLogItem>(items_.rbegin(),
                                   items_.rbegin() + static_cast<std::ptrdiff_t>(count));
}

void InMemoryEventLogStore::removeAll() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

}  // namespace norvane
