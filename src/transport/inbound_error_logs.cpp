/*
 * Hands out one shared set of repeated-error lines per connection generation and takes it out of
 * the table when the connection ends or is pushed out. Summaries are written after the mutex is
 * released.
 */
#include "transport/inbound_error_logs.h"

#include <string>
#include <utility>
#include <vector>

namespace norvane {

std::shared_ptr<RepeatedLogLines> InboundErrorLogs::of(std::uint64_t generation) {
  std::shared_ptr<RepeatedLogLines> evicted;
  std::shared_ptr<RepeatedLogLines> lines;
  std::uint64_t evictedGeneration = 0;
  {
    std::lock_guard lock(mutex_);
    auto& entry = logs_[generation];
    if (!entry) entry = std::make_shared<RepeatedLogLines>(logger_);
    lines = entry;
    // The map is ordered by generation, so the lowest goes first: with 4 to 7 tracked, of(8)
    // evicts 4. Holders of the evicted lines keep them through their shared pointer.
    if (logs_.size() > maxTrackedConnections) {
      auto oldest = logs_.begin();
      evictedGeneration = oldest->first;
      evicted = std::move(oldest->second);
      logs_.erase(oldest);
    }
  }
  if (evicted) evicted->summarize("connection " + std::to_string(evictedGeneration));
  return lines;
}

void InboundErrorLogs::summarize(std::optional<std::uint64_t> generation) {
  std::vector<std::pair<std::uint64_t, std::shared_ptr<RepeatedLogLines>>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = logs_.begin(); it != logs_.end();) {
      if (!generation || it->first == *generation) {
        ended.emplace_back(it->first, std::move(it->second));
        it = logs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, lines] : ended) lines->summarize("connection " + std::to_string(id) + " ended");
}

}  // namespace norvane
