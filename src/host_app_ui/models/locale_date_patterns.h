#pragma once

#include <string>
#include <string_view>

namespace norvane {

// Date and time patterns (Qt's pattern letters) for the pages' dates, derived from the user's
// locale's own long patterns, so that field order and separators stay the locale's.
struct LocaleDatePatterns {
  // The long date pattern made abbreviated: the weekday and the separator that goes with it
  // dropped, a full month name shortened. "dddd, MMMM d, yyyy" -> "MMM d, yyyy". Quoted
  // literals are kept as they are.
  static std::string abbreviatedDate(std::string_view longDatePattern);
  // The long time pattern without its time zone: hours, minutes and seconds.
  // "h:mm:ss AP t" -> "h:mm:ss AP".
  static std::string timeWithSeconds(std::string_view longTimePattern);
};

}  // namespace norvane
