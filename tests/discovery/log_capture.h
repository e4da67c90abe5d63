#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/logger.h"

namespace norvane::test_support {

// Takes the system log's lines for the life of the object; the log is read from any thread.
class LogCapture {
 public:
  LogCapture() {
    Logger::setSink(
        [this](LogLevel, const std::string&, const std::string&, const std::string& message) {
          std::lock_guard lock(mutex_);
          lines_.push_back(message);
        });
  }
  ~LogCapture() { Logger::setSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that contain `text`.
  std::vector<std::string> containing(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(text) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace norvane::test_support
