/*
 * Filters, escapes and delivers log messages. The printf-style methods format through vlog into
 * log, which escapes the message; logLines escapes a batch line by line; both end in write. There
 * a sink, if one is set, takes the message whatever its level; otherwise it goes to stderr when it
 * reaches the minimum level. The level, the sink and its flag are shared by the whole process, and
 * the mutex guards the sink.
 */
#include "logging/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
#include <vector>

#include "logging/log_text.h"

namespace norvane {

namespace {

// Matches exact lower-case names; an unset variable or any other value gives info.
LogLevel levelFromEnvironment() {
  const char* v = std::getenv("NORVANE_LOG_LEVEL");
  if (!v) return LogLevel::info;
  if (std::strcmp(v, "debug") == 0) return LogLevel::debug;
  if (std::strcmp(v, "warning") == 0) return LogLevel::warning;
  if (std::strcmp(v, "error") == 0) return LogLevel::error;
  return LogLevel::info;
}

// The environment is read once, at the first use; later changes come only through setMinimumLevel.
std::atomic<int>& minimumLevel() {
  static std::atomic<int> level{static_cast<int>(levelFromEnvironment())};
  return level;
}

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
// Read without the mutex so that a line below the minimum level costs no formatting.
std::atomic<bool>& sinkSet() {
  static std::atomic<bool> set{false};
  return set;
}
Logger::Sink& sink() {
  static Logger::Sink s;
  return s;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  return "?";
}

}  // namespace

void Logger::setMinimumLevel(LogLevel level) {
  minimumLevel().store(static_cast<int>(level));
}

// An empty function removes the sink, and output returns to stderr.
void Logger::setSink(Sink s) {
  std::lock_guard lock(sinkMutex());
  sinkSet().store(static_cast<bool>(s));
  sink() = std::move(s);
}

bool Logger::enabled(LogLevel level) {
  return sinkSet().load() || static_cast<int>(level) >= minimumLevel().load();
}

// Escaped here, once for every call site: messages carry peer text. A plain line, the common
// case, is not copied.
void Logger::log(LogLevel level, const std::string& message) const {
  if (!enabled(level)) return;
  if (logTextNeedsEscaping(message))
    write(level, escapedLogText(message));
  else
    write(level, message);
}

void Logger::logLines(LogLevel level, std::span<const std::string> lines) const {
  if (!enabled(level)) return;
  std::string text;
  for (const auto& line : lines) {
    // Compares addresses, so the break goes before every line but the first, even when lines have
    // equal text.
    if (&line != lines.data()) text += '\n';
    // Escaping each line before joining turns a break inside it into \x0A, so only the breaks
    // added here split the message.
    text += escapedLogText(line);
  }
  write(level, text);
}

// `text` is escaped: a line break in it separates the lines of one logLines message.
void Logger::write(LogLevel level, const std::string& text) const {
  {
    // The sink runs with this mutex held: its calls never overlap, and it must not log or call
    // setSink itself, as the mutex is not recursive.
    std::lock_guard lock(sinkMutex());
    if (sink()) {
      sink()(level, subsystem_, category_, text);
      return;
    }
  }
  // Checked again because enabled lets every level through while a sink is set, and the sink may
  // have been removed since.
  if (static_cast<int>(level) < minimumLevel().load()) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  char time[48];
  std::snprintf(time, sizeof time, "%s.%03lldZ ", stamp, static_cast<long long>(ms));
  const std::string prefix =
      time + std::string(levelName(level)) + " [" + subsystem_ + "/" + category_ + "] ";
  // Every line carries the prefix; one write keeps a message's lines together.
  std::string out;
  out.reserve(text.size() + prefix.size() + 1);
  for (std::size_t at = 0;;) {
    // For "a\nb" the first pass takes "a" and moves to offset 2, and the second finds no break,
    // takes "b" and stops. Empty text still gives one line with the prefix alone.
    const std::size_t end = text.find('\n', at);
    out += prefix;
    out.append(text, at, end == std::string::npos ? std::string::npos : end - at);
    out += '\n';
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void Logger::vlog(LogLevel level, const char* format, va_list args) const {
  if (!enabled(level)) return;
  va_list copy;
  // Measuring the length uses up an argument list, so it works on a copy and leaves args for the
  // real formatting.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  // One byte more than the length, for the terminating NUL that vsnprintf writes; the string made
  // below leaves it out.
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  log(level, std::string(buf.data(), static_cast<std::size_t>(n)));
}

#define NORVANE_LOGGER_METHOD(name, level)           \
  void Logger::name(const char* format, ...) const { \
    va_list args;                                    \
    va_start(args, format);                          \
    vlog(level, format, args);                       \
    va_end(args);                                    \
  }
NORVANE_LOGGER_METHOD(debug, LogLevel::debug)
NORVANE_LOGGER_METHOD(info, LogLevel::info)
NORVANE_LOGGER_METHOD(warning, LogLevel::warning)
NORVANE_LOGGER_METHOD(error, LogLevel::error)
#undef NORVANE_LOGGER_METHOD

}  // namespace norvane
