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

}  // namespace

SignalingReplayGuard::SignalingReplayGuard() : SignalingReplayGuard(Limits{}) {}

SignalingReplayGuard::SignalingReplayGuard(Limits limits, Clocks clocks)
    : limits_(limits), clocks_(std::move(clocks)) {
  if (!clocks_.wall) clocks_.wall = &Date::now;
  if (!clocks_.monotonic) clocks_.monotonic = [] { return std::chrono::steady_clock::now(); };
}

void SignalingReplayGuard::forgetExpired(TimePoint now, Date wall) {
  while (!expiries_.empty() && expiries_.begin()->first < now) {
    auto node = expiries_.extract(expiries_.begin());
    Remembered& entry = node.mapped();
    // Our wall clock set back since may let the sent time pass again: looked at again once it
    // should have left it behind. (Written so that a NaN clock forgets.)
    const double passableFor =
        entry.sentAt.addingSeconds(kClockSkewAllowanceSeconds).secondsSince(wall);
    if (passableFor >= 0) {
      node.key() = now + ceilSeconds(passableFor) + Duration{1};
      expiries_.insert(std::move(node));
      continue;
    }
    if (entry.untrusted) --untrustedIDs_;
    entry.sender->second.erase(entry.id);
    if (entry.sender->second.empty()) senders_.erase(entry.sender);
  }
}

SignalingReplayGuard::Verdict SignalingReplayGuard::admit(const std::string& sender,
                                                          bool senderTrusted,
                                                          const Uuid& envelopeID, Date sentAt) {
  const auto now = clocks_.monotonic();
  const Date wall = clocks_.wall();
  forgetExpired(now, wall);
  auto table = senders_.find(sender);
  if (table != senders_.end() && table->second.contains(envelopeID)) return Verdict::replayed;
  const double ahead = sentAt.secondsSince(wall);
  // Written so that a NaN time is refused too.
  if (!(std::fabs(ahead) <= kClockSkewAllowanceSeconds)) return Verdict::clockSkew;
  if (table != senders_.end() && table->second.size() >= limits_.perSender)
    return Verdict::senderFull;
  if (!senderTrusted && untrustedIDs_ >= limits_.untrusted) return Verdict::untrustedFull;

  if (table == senders_.end()) table = senders_.emplace(sender, std::set<Uuid>{}).first;
  table->second.insert(envelopeID);
  // The sent time passes until it is the allowance behind our clock: the allowance from now, and
  // as much again as the sender's clock runs ahead. A sender behind is still given the whole
  // allowance, so our wall clock running slow of the monotonic one cannot open a gap.
  const auto until = now + ceilSeconds(kClockSkewAllowanceSeconds + std::max(ahead, 0.0));
  expiries_.emplace(until, Remembered{table, envelopeID, sentAt, !senderTrusted});
  if (!senderTrusted) ++untrustedIDs_;
  return Verdict::accepted;
}

}  // namespace norvane
