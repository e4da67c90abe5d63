/*
 * Keeps a record per key and per address of declines and of the spans each held the prompt, and
 * lets the stricter record decide. promptEnded writes the records; isCoolingDown and
 * promptAllowance read them. Each of these drops expired entries first, and the reading code
 * relies on that.
 */
#include "host_app/session/pairing_cooldown.h"

#include <algorithm>
#include <iterator>

namespace norvane {

void PairingCooldown::promptEnded(const std::string& fingerprint, const std::string& address,
                                  TimePoint shownAt, bool declined) {
  forgetExpired();
  const TimePoint now = timers_->now();
  for (auto [table, name] : {std::pair{&keys_, &fingerprint}, std::pair{&addresses_, &address}}) {
    // Unknown names are skipped, or all unknown devices would share one record.
    if (name->empty()) continue;
    Record& record = (*table)[*name];
    if (declined) record.declinedUntil = now + kDuration;
    // The min keeps a start later than now from making a negative span.
    record.held.emplace_back(std::min(shownAt, now), now);
  }
}

bool PairingCooldown::isCoolingDown(const std::string& fingerprint, const std::string& address) {
  forgetExpired();
  const TimePoint now = timers_->now();
  const auto [key, from] = records(fingerprint, address);
  for (const Record* record : {key, from}) {
    // A decline still present is in force, since forgetExpired has just cleared those that ran
    // out.
    if (record && (record->declinedUntil || allowance(*record, now) <= SteadyDuration::zero()))
      return true;
  }
  return false;
}

SteadyDuration PairingCooldown::promptAllowance(const std::string& fingerprint,
                                                const std::string& address) {
  forgetExpired();
  const TimePoint now = timers_->now();
  SteadyDuration allowed = kMaxHold;
  const auto [key, from] = records(fingerprint, address);
  for (const Record* record : {key, from}) {
    if (record) allowed = std::min(allowed, allowance(*record, now));
  }
  return allowed;
}

// A prompt raised now may run until the time held within the window ending then would pass
// kMaxHold. As the window moves on, what was held at its far end drops out: while that end
// crosses a past hold the total stays level, elsewhere it grows with the new prompt.
SteadyDuration PairingCooldown::allowance(const Record& record, TimePoint now) const {
  // Suppose kMaxHold is 60 s, kHoldWindow 600 s and now 1000 s, so the window starts at 400 s. A
  // hold from 390 to 420 counts 20 s, but it drops out as the new prompt runs, so the full 60 s is
  // allowed. A hold from 500 to 530 stays inside, and only 30 s is.
  const TimePoint windowStart = now - kHoldWindow;
  SteadyDuration held{};
  for (const auto& [from, until] : record.held) held += until - std::max(from, windowStart);
  SteadyDuration left = kMaxHold - held;
  SteadyDuration allowed{};
  TimePoint cursor = windowStart;
  for (const auto& [from, until] : record.held) {
    const TimePoint start = std::max(from, windowStart);
    const SteadyDuration gap = start - cursor;
    if (gap > left) break;
    left -= gap;
    allowed += gap + (until - start);
    cursor = until;
  }
  // With more than kMaxHold already held, left is negative, the loop stops at its first gap and
  // the result is zero.
  return std::min<SteadyDuration>(allowed + std::max(left, SteadyDuration::zero()), kMaxHold);
}

std::pair<const PairingCooldown::Record*, const PairingCooldown::Record*> PairingCooldown::records(
    const std::string& fingerprint, const std::string& address) const {
  const auto find = [](const Table& table, const std::string& name) -> const Record* {
    if (name.empty()) return nullptr;
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
  };
  // These point into the tables, so use them before the next forgetExpired, which may erase the
  // records.
  return {find(keys_, fingerprint), find(addresses_, address)};
}

void PairingCooldown::forgetExpired() {
  const TimePoint now = timers_->now();
  for (auto* table : {&keys_, &addresses_}) {
    for (auto it = table->begin(); it != table->end();) {
      Record& record = it->second;
      if (record.declinedUntil && *record.declinedUntil <= now) record.declinedUntil.reset();
      std::erase_if(record.held,
                    [&](const auto& span) { return span.second <= now - kHoldWindow; });
      // A record goes only when neither a decline nor a hold remains; erase returns the next
      // iterator, which keeps the loop valid.
      it = !record.declinedUntil && record.held.empty() ? table->erase(it) : std::next(it);
    }
  }
}

}  // namespace norvane
