/*
 * Collects log lines in memory by installing a Logger sink that appends under a mutex. The
 * destructor clears the sink instead of restoring an earlier one, so two captures must not
 * overlap.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/logger.h"

namespace norvane {

// Every system log line written while it lives (any level, any thread).
class LogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string category;
    std::string message;
  };

  LogCapture() {
    Logger::setSink([this](LogLevel level, const std::string&, const std::string& category,
                           const std::string& message) {
      std::lock_guard guard(mutex_);
      lines_.push_back({level, category, message});
    });
  }
  ~LogCapture() { Logger::setSink(nullptr); }
  // The installed sink holds this object's address, so a copy would receive no lines, yet its
  // destructor would clear the sink.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace norvane
