/*
 * Folds repeated log lines into counts. A table keyed by format text holds each kind's first line,
 * its number of repeats and its subjects; a summary empties the table and writes one line per kind
 * that repeated. The windowed class puts time on top: a call first closes a window that has run
 * out, then opens one if none is under way, then hands the line to the table. Each class has its
 * own mutex, and a windowed summary takes the window's first and the table's second.
 */
#include "logging/repeated_log_lines.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace norvane {

namespace {

// The line as printf would write it; absent when the format cannot be applied.
std::optional<std::string> formatted(const char* format, va_list args) {
  // Formatting uses up a va_list, so the measuring pass runs on a copy and `args` is still fresh
  // for the second pass.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return std::nullopt;
  // The extra byte is for the terminating zero: a line of 5 characters needs 6 bytes, and the
  // returned string leaves the zero out.
  std::vector<char> text(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<std::size_t>(n));
}

// "1 address", "12 addresses": `noun` is the singular.
std::string counted(std::size_t count, const std::string& noun) {
  std::string text = std::to_string(count) + " " + noun;
  if (count == 1) return text;
  const bool sibilant =
      noun.ends_with("s") || noun.ends_with("x") || noun.ends_with("ch") || noun.ends_with("sh");
  return text + (sibilant ? "es" : "s");
}

}  // namespace

void RepeatedLogLines::log(LogLevel level, const std::string& subject, const char* format,
                           va_list args) {
  const auto note = [&](Kind& kind) {
    // A subject already held returns here, so a full set is marked as having more only when a new
    // subject turns up.
    if (subject.empty() || kind.subjects.contains(subject)) return;
    if (kind.subjects.size() < kMaxSubjects) {
      kind.subjects.insert(subject);
    } else {
      kind.moreSubjects = true;
    }
  };
  std::optional<std::string> line;
  {
    // Lookup and insertion share one lock, so two threads with the same new format cannot both
    // count as first. The logger is called after it is released.
    std::lock_guard lock(mutex_);
    // The key is the format's text, not its address, so equal formats at different call sites are
    // one kind, at the level of whichever came first.
    auto it = kinds_.find(format);
    if (it != kinds_.end()) {
      ++it->second.repeats;
      note(it->second);
      return;
    }
    // Kinds already in the table were handled above and go on counting; only a 33rd format ends
    // here, and its subject is not kept.
    if (kinds_.size() >= kMaxKinds) {
      ++overflowRepeats_;
      return;
    }
    // Only the first line of a kind is formatted; its summary quotes it.
    line = formatted(format, args);
    // The first line's subject is noted too, which is why the summary can say "in all". A format
    // that cannot be applied is quoted raw.
    note(kinds_.emplace(format, Kind{level, line.value_or(format)}).first->second);
  }
  if (line) logger_.log(level, *line);
}

void RepeatedLogLines::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(LogLevel::info, format, args);
  va_end(args);
}

void RepeatedLogLines::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(LogLevel::error, format, args);
  va_end(args);
}

void RepeatedLogLines::summarize(const std::string& context, const std::string& subject) {
  std::map<std::string, Kind> kinds;
  std::uint64_t overflow;
  {
    std::lock_guard lock(mutex_);
    // Taking the table out under the lock lets the writing below run without it; lines that arrive
    // meanwhile count towards the next summary.
    kinds.swap(kinds_);
    overflow = std::exchange(overflowRepeats_, 0);
  }
  for (const auto& [format, kind] : kinds) {
    // The first line was already written, so there is nothing to add. The kind has still left the
    // table, and its next line is written in full.
    if (kind.repeats == 0) continue;
    std::string from;
    if (!kind.subjects.empty()) {
      // Three lines from two addresses give "repeated 2 more times, from 2 addresses in all": the
      // repeats leave the first line out, the subjects include it.
      from = ", from " + std::string(kind.moreSubjects ? "more than " : "") +
             counted(kind.subjects.size(), subject) + " in all";
    }
    logger_.log(kind.level, "\"" + kind.firstLine + "\" repeated " + std::to_string(kind.repeats) +
                                " more times" + from + " (" + context + ")");
  }
  if (overflow > 0) {
    logger_.log(
        LogLevel::error,
        std::to_string(overflow) + " more lines of other kinds were not written (" + context + ")");
  }
}

std::uint64_t RepeatedLogLines::suppressedCount() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = overflowRepeats_;
  for (const auto& [format, kind] : kinds_) total += kind.repeats;
  return total;
}

WindowedLogLines::WindowedLogLines(Logger logger, std::chrono::steady_clock::duration window,
                                   std::string context, Clock clock, std::string subjects)
    : lines_(std::move(logger)),
      window_(window),
      context_(std::move(context)),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      subjects_(std::move(subjects)) {}

void WindowedLogLines::log(LogLevel level, const std::string& subject, const char* format,
                           va_list args) {
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    closeEndedWindowLocked(now);
    // A window starts with a line, not on a fixed grid: with 60 s, lines at 0 s and 75 s make the
    // second one close the first window and open its own at 75 s.
    if (!windowStart_) windowStart_ = now;
  }
  lines_.log(level, subject, format, args);
}

void WindowedLogLines::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(LogLevel::info, std::string(), format, args);
  va_end(args);
}

void WindowedLogLines::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(LogLevel::error, std::string(), format, args);
  va_end(args);
}

void WindowedLogLines::infoFrom(const std::string& subject, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(LogLevel::info, subject, format, args);
  va_end(args);
}

void WindowedLogLines::errorFrom(const std::string& subject, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(LogLevel::error, subject, format, args);
  va_end(args);
}

void WindowedLogLines::flush() {
  std::lock_guard lock(mutex_);
  lines_.summarize(context_, subjects_);
  windowStart_.reset();
}

void WindowedLogLines::flushIfWindowEnded() {
  std::lock_guard lock(mutex_);
  closeEndedWindowLocked(clock_());
}

void WindowedLogLines::closeEndedWindowLocked(std::chrono::steady_clock::time_point now) {
  // A window of 60 s is still open at 59 s and over at exactly 60 s.
  if (!windowStart_ || now - *windowStart_ < window_) return;
  lines_.summarize(context_, subjects_);
  windowStart_.reset();
}

std::string WindowedLogLines::within(std::string_view what,
                                     std::chrono::steady_clock::duration window) {
  // The cast drops fractions: 1500 ms reads "1 s".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
  return std::string(what) + " within " + std::to_string(seconds) + " s";
}

}  // namespace norvane
