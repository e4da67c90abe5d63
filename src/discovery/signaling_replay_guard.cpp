#include "discovery/signaling_replay_guard.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvane {

namespace {

using Duration = std::chrono::steady_clock::duration;

// Rounded up, so that an id is never looked at again before its time. Capped far beyond any real
// setting of the clock, so the sum cannot overflow.
Duration ceilSeconds(double seconds) {
  constexpr double kMaxSeconds = 1e9;
  return std::chrono::ceil<Duration>(
      std::chrono::duration<double>(std::clamp(seconds, 0.0, kMaxSeconds)));
}

SignalingReplayGuard::Limits atLeastOneStrangerID(SignalingReplayGuard::Limits limits) {
  // Room is made from the ids held; with none allowed there would be none to take.
  limits.untrusted = std::max<std::size_t>(limits.untrusted, 1);
  return limits;
}

}  // namespace

SignalingReplayGuard::SignalingReplayGuard() : SignalingReplayGuard(Limits{}) {}

SignalingReplayGuard::SignalingReplayGuard(Limits limits, Clocks clocks)
    : limits_(atLeastOneStrangerID(limits)), clocks_(std::move(clocks)) {
  if (!clocks_.wall) clocks_.wall = &Date::now;
  if (!clocks_.monotonic) clocks_.monotonic = [] { return std::chrono::steady_clock::now(); };
}

SignalingReplayGuard::SignalingReplayGuard(const SignalingReplayGuard& other)
    : limits_(other.limits_),
      clocks_(other.clocks_),
      senders_(other.senders_),
      remembered_(other.remembered_),
      due_(other.due_),
      holders_(other.holders_),
      strangerIDs_(other.strangerIDs_),
      nextSequence_(other.nextSequence_) {
  // The copied entries still point at the other's tables.
  for (auto& [sequence, entry] : remembered_) entry.sender = senders_.find(entry.sender->first);
}

bool SignalingReplayGuard::remembers(std::string_view sender, const Uuid& envelopeID) const {
  const auto table = senders_.find(sender);
  return table != senders_.end() && table->second.ids.contains(envelopeID);
}

void SignalingReplayGuard::unrank(const Table& table) {
  if (!table.strangers.empty()) holders_.erase({table.strangers.size(), *table.strangers.begin()});
}

void SignalingReplayGuard::rank(const Table& table) {
  if (!table.strangers.empty()) holders_.insert({table.strangers.size(), *table.strangers.begin()});
}

void SignalingReplayGuard::trust(Table& table) {
  unrank(table);
  strangerIDs_ -= table.strangers.size();
  table.strangers.clear();
}

void SignalingReplayGuard::forget(Entries::iterator entry) {
  const Sequence sequence = entry->first;
  const Remembered& remembered = entry->second;
  const auto sender = remembered.sender;
  Table& table = sender->second;
  due_.erase({remembered.due, sequence});
  table.ids.erase(remembered.id);
  if (table.strangers.contains(sequence)) {
    unrank(table);
    table.strangers.erase(sequence);
    rank(table);
    --strangerIDs_;
  }
  remembered_.erase(entry);
  if (table.ids.empty()) senders_.erase(sender);
}

void SignalingReplayGuard::forgetExpired() {
  forgetExpired(clocks_.monotonic(), clocks_.wall());
}

void SignalingReplayGuard::forgetExpired(TimePoint now, Date wall) {
  while (!due_.empty() && due_.begin()->first < now) {
    const auto entry = remembered_.find(due_.begin()->second);
    Remembered& remembered = entry->second;
    // Our wall clock set back since may let the sent time pass again: looked at again once it
    // should have left it behind. (Written so that a NaN clock forgets.)
    const double passableFor =
        remembered.sentAt.addingSeconds(kClockSkewAllowanceSeconds).secondsSince(wall);
    if (passableFor >= 0) {
      due_.erase(due_.begin());
      remembered.due = now + ceilSeconds(passableFor) + Duration{1};
      due_.insert({remembered.due, entry->first});
      continue;
    }
    forget(entry);
  }
}

SignalingReplayGuard::Verdict SignalingReplayGuard::admit(const std::string& sender,
                                                          bool senderTrusted,
                                                          const Uuid& envelopeID, Date sentAt) {
  const auto now = clocks_.monotonic();
  const Date wall = clocks_.wall();
  forgetExpired(now, wall);
  auto table = senders_.find(sender);
  if (table != senders_.end() && senderTrusted) trust(table->second);
  if (table != senders_.end() && table->second.ids.contains(envelopeID)) return Verdict::replayed;
  const double ahead = sentAt.secondsSince(wall);
  // Written so that a NaN time is refused too.
  if (!(std::fabs(ahead) <= kClockSkewAllowanceSeconds)) return Verdict::clockSkew;
  if ((table == senders_.end() ? 0 : table->second.ids.size()) >= limits_.perSender)
    return Verdict::senderFull;
  if (!senderTrusted) {
    // The holder of the most may be this sender itself, whose table may then go.
    while (strangerIDs_ >= limits_.untrusted && !holders_.empty())
      forget(remembered_.find(holders_.begin()->second));
    table = senders_.find(sender);
  }

  if (table == senders_.end()) table = senders_.emplace(sender, Table{}).first;
  Table& held = table->second;
  const Sequence sequence = nextSequence_++;
  held.ids.insert(envelopeID);
  if (!senderTrusted) {
    unrank(held);
    held.strangers.insert(sequence);
    rank(held);
    ++strangerIDs_;
  }
  // The sent time passes until it is the allowance behind our clock: the allowance from now, and
  // as much again as the sender's clock runs ahead. A sender behind is still given the whole
  // allowance, so our wall clock running slow of the monotonic one cannot open a gap.
  const auto due = now + ceilSeconds(kClockSkewAllowanceSeconds + std::max(ahead, 0.0));
  remembered_.emplace(sequence, Remembered{table, envelopeID, sentAt, due});
  due_.insert({due, sequence});
  return Verdict::accepted;
}

}  // namespace norvane
