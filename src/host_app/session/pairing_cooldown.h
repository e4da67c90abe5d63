#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "async/timer_source.h"

namespace norvane {

// Who may not raise a pairing prompt for a while: a key whose prompt the user rejected or let
// run out, and the address that request came from. One prompt waits at a time, so without this
// one stranger re-offering at once could hold it for ever, and a rejection would mean nothing.
// Trusted clients never reach a prompt and are not concerned. Used on one executor.
class PairingCooldown {
 public:
  static constexpr std::chrono::seconds kDuration{60};

  explicit PairingCooldown(std::shared_ptr<TimerSource> timers) : timers_(std::move(timers)) {}

  // The prompt for `fingerprint`, from `address` (empty when unknown), ended without approval.
  void declined(const std::string& fingerprint, const std::string& address);
  // Whether an offer with this key, or from this address, must not raise a prompt now.
  bool isCoolingDown(const std::string& fingerprint, const std::string& address);

 private:
  using TimePoint = TimerSource::TimePoint;
  // Forgets what has cooled down, so the tables hold only the last minute's declines.
  void forgetExpired();

  std::shared_ptr<TimerSource> timers_;
  std::map<std::string, TimePoint> keys_;
  std::map<std::string, TimePoint> addresses_;
};

}  // namespace norvane
