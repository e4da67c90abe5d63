/*
 * Limits how many acceptances a key gets within a window that opens at its first one. allows()
 * only asks and count() records, and both first drop the windows that have ended. Counts are found
 * by key in entries_, while starts_ keeps the order they opened in, so expiry and eviction both
 * work from its front.
 */
#include "discovery/signaling_sender_allowance.h"

namespace norvane {

SignalingSenderAllowance::SignalingSenderAllowance() : SignalingSenderAllowance(Limits{}) {}

SignalingSenderAllowance::SignalingSenderAllowance(Limits limits) : limits_(limits) {}

bool SignalingSenderAllowance::allows(const std::string& key, TimePoint now) {
  forget(now);
  const auto it = entries_.find(key);
  return it == entries_.end() || it->second.accepted < limits_.perKey;
}

void SignalingSenderAllowance::count(const std::string& key, TimePoint now) {
  forget(now);
  auto [it, added] = entries_.try_emplace(key);
  // Later counts leave the start alone, so they never prolong the window.
  if (added) {
    it->second.since = now;
    starts_.emplace_back(key, now);
  }
  ++it->second.accepted;
  // The oldest count goes first: it would have ended first anyway.
  while (entries_.size() > limits_.keys && !starts_.empty()) {
    const auto& [oldest, since] = starts_.front();
    const auto found = entries_.find(oldest);
    if (found == it) break;  // only with room for no key at all
    if (found != entries_.end() && found->second.since == since) entries_.erase(found);
    starts_.pop_front();
  }
}

void SignalingSenderAllowance::forget(TimePoint now) {
  while (!starts_.empty() && now - starts_.front().second >= limits_.window) {
    const auto& [key, since] = starts_.front();
    if (const auto found = entries_.find(key);
        found != entries_.end() && found->second.since == since)
      entries_.erase(found);
    // Popped last, because key and since refer into the front element.
    starts_.pop_front();
  }
}

}  // namespace norvane
