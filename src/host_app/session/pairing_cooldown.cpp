#include "host_app/session/pairing_cooldown.h"

#include <iterator>

namespace norvane {

void PairingCooldown::declined(const std::string& fingerprint, const std::string& address) {
  forgetExpired();
  const TimePoint until = timers_->now() + kDuration;
  if (!fingerprint.empty()) keys_[fingerprint] = until;
  if (!address.empty()) addresses_[address] = until;
}

bool PairingCooldown::isCoolingDown(const std::string& fingerprint, const std::string& address) {
  forgetExpired();
  return (!fingerprint.empty() && keys_.contains(fingerprint)) ||
         (!address.empty() && addresses_.contains(address));
}

void PairingCooldown::forgetExpired() {
  const TimePoint now = timers_->now();
  for (auto* table : {&keys_, &addresses_}) {
    for (auto it = table->begin(); it != table->end();)
      it = it->second <= now ? table->erase(it) : std::next(it);
  }
}

}  // namespace norvane
