#include "discovery/signaling_replay_guard.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace norvane {

SignalingReplayGuard::SignalingReplayGuard(Clocks clocks) : clocks_(std::move(clocks)) {
  if (!clocks_.wall) clocks_.wall = &Date::now;
  if (!clocks_.monotonic) clocks_.monotonic = [] { return std::chrono::steady_clock::now(); };
}

void SignalingReplayGuard::forgetExpired(std::chrono::steady_clock::time_point now) {
  const auto cutoff = now - kReplayWindow;
  std::erase_if(seen_, [&](const auto& entry) { return entry.second < cutoff; });
  if (seen_.size() <= kMaxSeenEnvelopeIDs) return;
  std::vector<std::pair<std::chrono::steady_clock::time_point, Uuid>> byTime;
  for (const auto& [id, t] : seen_) byTime.emplace_back(t, id);
  std::sort(byTime.begin(), byTime.end());
  for (std::size_t i = 0; i < byTime.size() - kMaxSeenEnvelopeIDs; ++i)
    seen_.erase(byTime[i].second);
}

SignalingReplayGuard::Verdict SignalingReplayGuard::admit(const Uuid& envelopeID, Date sentAt) {
  const auto now = clocks_.monotonic();
  forgetExpired(now);
  if (seen_.contains(envelopeID)) return Verdict::replayed;
  const double skew = std::fabs(sentAt.secondsSince(clocks_.wall()));
  // Written so that a NaN time is refused too.
  if (!(skew <= kClockSkewAllowanceSeconds)) return Verdict::clockSkew;
  seen_[envelopeID] = now;
  return Verdict::accepted;
}

}  // namespace norvane
