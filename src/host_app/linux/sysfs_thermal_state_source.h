#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "host_app/linux/observed_platform_value.h"
#include "host_app/linux/performance_monitors.h"

namespace norvane {

// The thermal state from the kernel's thermal zones: every zone's temperature against its own
// trip points, the worst zone deciding. Linux posts no notification for these files, so a thread
// of the source reads them every few seconds and announces a change of the level.
class SysfsThermalStateSource final : public ThermalStateSource {
 public:
  static constexpr std::chrono::seconds kPollInterval{5};
  static constexpr const char* kDefaultRoot = "/sys/class/thermal";

  explicit SysfsThermalStateSource(std::filesystem::path root = kDefaultRoot,
                                   std::chrono::milliseconds pollInterval = kPollInterval);
  ~SysfsThermalStateSource() override;
  SysfsThermalStateSource(const SysfsThermalStateSource&) = delete;
  SysfsThermalStateSource& operator=(const SysfsThermalStateSource&) = delete;

  int currentThermalState() override { return level_.get(); }
  void setChangeHandler(std::function<void()> handler) override {
    level_.setChangeHandler(std::move(handler));
  }

  // 0 below every trip point (or without zones), 1 at an "active" trip (fans), 2 at a "passive"
  // trip (the kernel throttles), 3 at a "hot" or "critical" trip. Unreadable zones are skipped.
  static int thermalLevel(const std::filesystem::path& root);

 private:
  void pollLoop();

  const std::filesystem::path root_;
  const std::chrono::milliseconds pollInterval_;
  ObservedPlatformValue<int> level_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace norvane
