#pragma once

#include <ctime>

#include "json/json.h"

namespace norvane {

// A date to the nearest millisecond, split for formatting: a stored fraction such as .3 is
// .29999… and must not print as 299.
struct MillisecondTime {
  std::time_t seconds = 0;  // since 1970, floor
  int millis = 0;           // 0 … 999

  static MillisecondTime of(const Date& date);
};

}  // namespace norvane
