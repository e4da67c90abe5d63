#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host_app/linux/observed_platform_value.h"
#include "host_app/linux/performance_monitors.h"
#include "logging/logger.h"

namespace norvane {

// Low Power Mode as power-profiles-daemon's "power-saver" profile, read over the system bus.
// A thread of the source owns the bus connection: it follows the daemon's property changes and
// its appearing and leaving on the bus, keeps the last answer, and announces a change of it.
// Without a bus or without the daemon, Low Power Mode reads as off.
class PowerProfilesLowPowerSource final : public LowPowerModeSource {
 public:
  static constexpr const char* kPowerSaverProfile = "power-saver";

  PowerProfilesLowPowerSource();
  ~PowerProfilesLowPowerSource() override;
  PowerProfilesLowPowerSource(const PowerProfilesLowPowerSource&) = delete;
  PowerProfilesLowPowerSource& operator=(const PowerProfilesLowPowerSource&) = delete;

  bool isLowPowerModeEnabled() override { return enabled_.get(); }
  void setChangeHandler(std::function<void()> handler) override {
    enabled_.setChangeHandler(std::move(handler));
  }

  // The daemon's active profile as last read; none while the daemon is not on the bus.
  std::optional<std::string> activeProfile() const;
  // True once the first reading after start-up has been taken (with or without a daemon).
  bool hasReadInitialState() const { return initialRead_.load(); }

 private:
  struct Bus;
  void run(Bus& bus);
  void refresh(Bus& bus);

  Logger logger_{"com.quellbrook.host", "PowerProfiles"};
  ObservedPlatformValue<bool> enabled_{false};
  std::atomic<bool> initialRead_{false};
  int stopFd_ = -1;
  mutable std::mutex mutex_;  // guards activeProfile_
  std::optional<std::string> activeProfile_;
  std::thread thread_;
};

}  // namespace norvane
