#pragma once

#include <cstdarg>
#include <functional>
#include <span>
#include <string>

namespace norvane {

enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3 };

// The system log: one line per message on standard error, tagged with a subsystem
// ("com.quellbrook.transport") and a category ("LANPeerConn"). Secrets never go through it.
// Every message is written through escapedLogText, so text a peer chose cannot break or forge a
// line whatever the call site passes; a message meant to span lines is logged line by line.
class Logger {
 public:
  Logger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  void log(LogLevel level, const std::string& message) const;
  // One message of several lines (a report): each written escaped on a line of its own, all in
  // one write, so that other threads' lines do not come between them. A sink receives them
  // joined by "\n".
  void logLines(LogLevel level, std::span<const std::string> lines) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Lowest level written (default info; NORVANE_LOG_LEVEL=debug|info|warning|error overrides).
  static void setMinimumLevel(LogLevel level);
  // Receives every line instead of standard error while set (tests read the log through it).
  using Sink = std::function<void(LogLevel, const std::string& subsystem,
                                  const std::string& category, const std::string& message)>;
  static void setSink(Sink sink);

 private:
  void vlog(LogLevel level, const char* format, va_list args) const;
  void write(LogLevel level, const std::string& text) const;
  // A sink takes every level; otherwise the minimum level decides, before any formatting.
  static bool enabled(LogLevel level);
  std::string subsystem_;
  std::string category_;
};

}  // namespace norvane
