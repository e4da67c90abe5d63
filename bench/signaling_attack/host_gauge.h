#pragma once

// What the host holds while a scenario runs: its open descriptors (/proc/<pid>/fd), its resident
// memory (VmRSS), the processor time it has used and the size of its log, sampled from a thread of
// its own.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace norvane::bench {

class HostGauge {
 public:
  struct Sample {
    int descriptors = 0;
    long residentKiB = 0;
    std::uintmax_t logBytes = 0;
    double cpuSeconds = 0;  // user and system, since the host started
  };

  // Samples every quarter second; with a `timeline` period it also prints a line that often,
  // ending with what `extra` says then (the scenario's own figures).
  HostGauge(pid_t pid, std::filesystem::path log,
            std::chrono::seconds timeline = std::chrono::seconds(0),
            std::function<std::string()> extra = {});
  ~HostGauge();
  HostGauge(const HostGauge&) = delete;
  HostGauge& operator=(const HostGauge&) = delete;

  Sample first() const;
  Sample latest() const;
  // The largest of each figure so far.
  Sample peak() const;
  // "descriptors a at the start, b at most, c at the end; resident ..."
  std::string summary() const;
  // The share of one core the host used, and the bytes its log grew by a minute, from the first
  // sample to the latest.
  double coreShare() const;
  double logBytesAMinute() const;
  void stop();

  static Sample take(pid_t pid, const std::filesystem::path& log);

 private:
  void run();

  const pid_t pid_;
  const std::filesystem::path log_;
  const std::chrono::seconds timeline_;
  const std::function<std::string()> extra_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  Sample first_, latest_, peak_;
  std::chrono::steady_clock::time_point latestAt_ = start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace norvane::bench
