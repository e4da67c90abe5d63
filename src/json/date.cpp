#include "json/date.h"

#include "json/hashing.h"

namespace norvane {

Date Date::now() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  return fromUnixSeconds(duration_cast<duration<double>>(since).count());
}

std::size_t hashValue(const Date& value) noexcept {
  return hashDouble(value.secondsSince2001);
}

}  // namespace norvane
