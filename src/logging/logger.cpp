#include "logging/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace norvane {

namespace {

LogLevel levelFromEnvironment() {
  const char* v = std::getenv("NORVANE_LOG_LEVEL");
  if (!v) return LogLevel::info;
  if (std::strcmp(v, "debug") == 0) return LogLevel::debug;
  if (std::strcmp(v, "warning") == 0) return LogLevel::warning;
  if (std::strcmp(v, "error") == 0) return LogLevel::error;
  return LogLevel::info;
}

std::atomic<int>& minimumLevel() {
  static std::atomic<int> level{static_cast<int>(levelFromEnvironment())};
  return level;
}

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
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

void Logger::setSink(Sink s) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(s);
}

void Logger::log(LogLevel level, const std::string& message) const {
  {
    std::lock_guard lock(sinkMutex());
    if (sink()) {
      sink()(level, subsystem_, category_, message);
      return;
    }
  }
  if (static_cast<int>(level) < minimumLevel().load()) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::fprintf(stderr, "%s.%03lldZ %s [%s/%s] %s\n", stamp, static_cast<long long>(ms),
               levelName(level), subsystem_.c_str(), category_.c_str(), message.c_str());
}

void Logger::vlog(LogLevel level, const char* format, va_list args) const {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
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
