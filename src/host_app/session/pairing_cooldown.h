#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/timer_source.h"
#include "discovery/signaling_stranger_budget.h"

namespace norvane {

// Who may not raise a pairing prompt for a while, and for how long one may stay open. One prompt
// waits at a time, so a stranger that asked again at once, or withdrew just before its time-out
// and asked again, could hold it for ever and turn every other new device away busy. So a key
// whose prompt the user rejected or let run out, and the address that request came from, wait
// kDuration before asking again; and no key or address holds the prompt longer than kMaxHold
// within any kHoldWindow, however its requests end: a prompt for one that has held it lately runs
// only for what is left. A prompt the host itself ended counts for neither. Trusted clients never
// reach a prompt and are not concerned. Used on one executor.
class PairingCooldown {
 public:
  using Budget = SignalingStrangerBudget::Pairing;
  static constexpr std::chrono::seconds kDuration = Budget::kCooldown;
  static constexpr std::chrono::seconds kMaxHold = Budget::kPromptTime;
  static constexpr std::chrono::seconds kHoldWindow = Budget::kHoldWindow;

  using TimePoint = TimerSource::TimePoint;

  explicit PairingCooldown(std::shared_ptr<TimerSource> timers) : timers_(std::move(timers)) {}

  // The prompt for `fingerprint`, from `address` (either empty when unknown), shown since
  // `shownAt`, has ended now: by the user's no or its time-out (`declined`), or by the client's
  // withdrawal.
  void promptEnded(const std::string& fingerprint, const std::string& address, TimePoint shownAt,
                   bool declined);
  // Whether an offer with this key, or from this address, must not raise a prompt now: declined
  // within kDuration, or no time left to hold it.
  bool isCoolingDown(const std::string& fingerprint, const std::string& address);
  // How long a prompt raised now for this key and address may stay open: kMaxHold, or less for
  // one that has held the prompt within the last kHoldWindow.
  SteadyDuration promptAllowance(const std::string& fingerprint, const std::string& address);

 private:
  struct Record {
    std::optional<TimePoint> declinedUntil;
    // When it held the prompt, oldest first; prompts never overlap.
    std::vector<std::pair<TimePoint, TimePoint>> held;
  };
  using Table = std::map<std::string, Record>;

  // Forgets declines that have cooled down and holds older than the window, so the tables keep
  // only what still counts.
  void forgetExpired();
  SteadyDuration allowance(const Record& record, TimePoint now) const;
  // Both records that concern an offer (null where nothing is recorded).
  std::pair<const Record*, const Record*> records(const std::string& fingerprint,
                                                  const std::string& address) const;

  std::shared_ptr<TimerSource> timers_;
  Table keys_;
  Table addresses_;
};

}  // namespace norvane
