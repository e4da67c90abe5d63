#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace norvane {

// Keeps a peer from flooding the log: within one owner (a connection), the first line of each
// kind is written and later ones of that kind are only counted; `summarize` writes one line per
// kind that repeated, quoting the kind's first line. A kind is its printf format, so lines
// differing only in their values count as one. Thread-safe; formats a line only when it is
// written.
class RepeatedLogLines {
 public:
  // Kinds beyond this many are counted together, so a peer cannot grow the table.
  static constexpr std::size_t kMaxKinds = 32;

  explicit RepeatedLogLines(Logger logger) : logger_(std::move(logger)) {}

  // Distinct subjects (addresses, say) a kind keeps count of; more are only said to be more.
  static constexpr std::size_t kMaxSubjects = 1024;

  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line caused by `subject` (empty: none): the summary of its kind says how many distinct
  // subjects its lines came from, since the first line names only its own.
  void log(LogLevel level, const std::string& subject, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));
  void log(LogLevel level, const char* format, va_list args) __attribute__((format(printf, 3, 0))) {
    log(level, std::string(), format, args);
  }

  // Writes "\"<its first line>\" repeated N more times (<context>)" for each kind seen more than
  // once, with ", from M <subject>s in all" before the parenthesis for a kind whose lines named
  // subjects (`subject` is the singular noun), and starts counting afresh.
  void summarize(const std::string& context, const std::string& subject = "source");
  // Lines counted but not written since the last summary.
  std::uint64_t suppressedCount() const;

 private:
  struct Kind {
    LogLevel level;
    std::string firstLine;  // as written, for the summary
    std::uint64_t repeats = 0;
    std::set<std::string> subjects;  // at most kMaxSubjects
    bool moreSubjects = false;
  };

  const Logger logger_;
  mutable std::mutex mutex_;
  std::map<std::string, Kind> kinds_;
  std::uint64_t overflowRepeats_ = 0;
};

// The same folding over windows of time, for lines that many owners cause alike (each accepted
// connection, from however many addresses): the first line of each kind in a window is written,
// later ones are counted, and the counts are written with the first line after the window has
// passed, or by flush(). Thread-safe.
class WindowedLogLines {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `context` ends each summary line ("signaling connections within 60 s"); an empty clock reads
  // the steady clock. `subject` names what the lines' subjects are, in the singular ("address").
  WindowedLogLines(Logger logger, std::chrono::steady_clock::duration window, std::string context,
                   Clock clock = {}, std::string subject = "source");

  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Lines caused by `subject` (a peer's address, say): their summaries count the subjects.
  void infoFrom(const std::string& subject, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void errorFrom(const std::string& subject, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Writes the counts of the window under way and starts a new one.
  void flush();
  // The same, only once the window under way has passed: counts are written within about a
  // window even when no later line comes to bring them.
  void flushIfWindowEnded();

  // "<what> within 60 s", for a summary's context that says the window it counts.
  static std::string within(std::string_view what, std::chrono::steady_clock::duration window);

 private:
  // Under the lock: writes the counts of a window that has passed by `now` and ends it.
  void closeEndedWindowLocked(std::chrono::steady_clock::time_point now);
  void log(LogLevel level, const std::string& subject, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));

  RepeatedLogLines lines_;
  const std::chrono::steady_clock::duration window_;
  const std::string context_;
  const Clock clock_;
  const std::string subjects_;
  std::mutex mutex_;  // the window's start; held while a window is summarized
  std::optional<std::chrono::steady_clock::time_point> windowStart_;
};

}  // namespace norvane
