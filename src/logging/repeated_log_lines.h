#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "logging/logger.h"

namespace norvane {

// Keeps a peer from flooding the log: within one owner (a connection), the first line of each
// kind is written and later ones of that kind are only counted; `summarize` writes one line per
// kind that repeated. A kind is its printf format, so lines differing only in their values count
// as one. Thread-safe; formats a line only when it is written.
class RepeatedLogLines {
 public:
  // Kinds beyond this many are counted together, so a peer cannot grow the table.
  static constexpr std::size_t kMaxKinds = 32;

  explicit RepeatedLogLines(Logger logger) : logger_(std::move(logger)) {}

  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Writes "<kind> repeated N more times (<context>)" for each kind seen more than once and
  // starts counting afresh.
  void summarize(const std::string& context);
  // Lines counted but not written since the last summary.
  std::uint64_t suppressedCount() const;

 private:
  struct Kind {
    LogLevel level;
    std::uint64_t repeats = 0;
  };
  bool shouldWrite(LogLevel level, const char* format);
  void write(LogLevel level, const char* format, va_list args);

  const Logger logger_;
  mutable std::mutex mutex_;
  std::map<std::string, Kind> kinds_;
  std::uint64_t overflowRepeats_ = 0;
};

}  // namespace norvane
