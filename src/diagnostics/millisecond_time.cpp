/*
 * Rounds a date to whole milliseconds before splitting it, so a round-up carries into the seconds:
 * 1.9996 becomes 2 and 0.
 */
#include "diagnostics/millisecond_time.h"

#include <cmath>

namespace norvane {

MillisecondTime MillisecondTime::of(const Date& date) {
  const auto total = static_cast<long long>(std::floor(date.unixSeconds() * 1000.0 + 0.5));
  // Rounds toward minus infinity for dates before 1970 as well: a total of -1 gives second -1 and
  // 999 ms, where plain division would give 0 and -1.
  const long long seconds = total >= 0 ? total / 1000 : -((-total + 999) / 1000);
  return {static_cast<std::time_t>(seconds), static_cast<int>(total - seconds * 1000)};
}

}  // namespace norvane
