#include "diagnostics/in_memory_event_log_store.h"

#include <algorithm>
#include <utility>

#include "shared_protocol/display_name_line.h"

namespace norvane {

InMemoryEventLogStore::InMemoryEventLogStore(std::int64_t limit)
    : limit_(std::max<std::int64_t>(limit, 0)) {}

void InMemoryEventLogStore::append(EventLogItem item) {
  // A message carries text a peer chose (its name, a reason): a direction override or a line
  // separator in it must not reorder or break the one line a view shows. Metadata is kept as
  // given (a timeline has a line per event); views do not show it, and the export escapes it.
  item.message = displayLine(item.message);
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
