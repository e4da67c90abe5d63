#include "shared_utilities/with_timeout.h"

#include <cmath>
#include <cstdio>

namespace norvane {

std::string timeoutDetail(double seconds) {
  // Callers pass finite limits of zero or more; anything else is named as 0 rather than
  // overflowing an integer conversion.
  double whole = std::isfinite(seconds) && seconds > 0 ? std::trunc(seconds) : 0.0;
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", whole);
  return std::string("Operation timed out after ") + digits + "s";
}

asio::awaitable<void> detail::timeoutTimer(TimerSource& timers, double seconds) {
  co_await timers.sleep(durationFromSeconds(seconds));
  throw QuellbrookError::timeout(timeoutDetail(seconds));
}

}  // namespace norvane
