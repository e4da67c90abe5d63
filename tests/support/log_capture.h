#pragma once

// The system log as lines: every line written while a LogCapture lives (any level, any thread).

#include <mutex>
#include <string>
#include <vector>

#include "logging/logger.h"

namespace norvane {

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
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  // Lines whose message starts with `prefix`.
  std::vector<Line> starting(const std::string& prefix) const {
    std::vector<Line> out;
    for (const auto& l : lines()) {
      if (l.message.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace norvane
