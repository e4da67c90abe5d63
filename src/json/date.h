#pragma once

#include <chrono>
#include <cstddef>

namespace norvane {

// A point in time as seconds since 2001-01-01 00:00:00 UTC. The double is kept exactly as it was
// decoded or computed, so re-encoding a received date gives the same number.
struct Date {
  double secondsSince2001 = 0;

  // Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double kUnixEpochOffset = 978307200.0;

  static Date now();
  static Date fromUnixSeconds(double unixSeconds) { return Date{unixSeconds - kUnixEpochOffset}; }
  double unixSeconds() const { return secondsSince2001 + kUnixEpochOffset; }
  Date addingSeconds(double seconds) const { return Date{secondsSince2001 + seconds}; }
  double secondsSince(const Date& other) const { return secondsSince2001 - other.secondsSince2001; }

  friend bool operator==(const Date& a, const Date& b) {
    return a.secondsSince2001 == b.secondsSince2001;
  }
  friend auto operator<=>(const Date& a, const Date& b) {
    return a.secondsSince2001 <=> b.secondsSince2001;
  }
};

std::size_t hashValue(const Date& value) noexcept;

}  // namespace norvane
