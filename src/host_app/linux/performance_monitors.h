#pragma once

// The desktop's thermal state and Low Power Mode as two small published values. Each monitor
// reads its platform source once when created and again whenever the source announces a change;
// the platform side (sysfs thermal zones, power-profiles-daemon) sits behind the source
// interfaces so tests drive the monitors directly.

#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "async/observable.h"
#include "shared_models/session_feature_models.h"

namespace norvane {

class ThermalStateSource {
 public:
  virtual ~ThermalStateSource() = default;
  // The platform's level: 0 nominal, 1 fair, 2 serious, 3 critical. Must not block.
  virtual int currentThermalState() = 0;
  // Called from any thread when the level may have changed. Replaces the previous handler; an
  // empty function removes it, and no call of the removed handler starts after this returns.
  virtual void setChangeHandler(std::function<void()> handler) = 0;
};

class LowPowerModeSource {
 public:
  virtual ~LowPowerModeSource() = default;
  // Must not block.
  virtual bool isLowPowerModeEnabled() = 0;
  // As ThermalStateSource::setChangeHandler.
  virtual void setChangeHandler(std::function<void()> handler) = 0;
};

// 0…3 map to their states; anything else reads as `fair`.
AppThermalState appThermalState(int platformValue);

// Main-thread object: the source's change announcements are turned into a task on `mainExecutor`
// that re-reads the source, so the update happens shortly after the announcement, not inside it.
class ThermalMonitorService : public std::enable_shared_from_this<ThermalMonitorService> {
 public:
  static std::shared_ptr<ThermalMonitorService> create(std::shared_ptr<ThermalStateSource> source,
                                                       asio::any_io_executor mainExecutor);
  ~ThermalMonitorService();
  ThermalMonitorService(const ThermalMonitorService&) = delete;
  ThermalMonitorService& operator=(const ThermalMonitorService&) = delete;

  AppThermalState thermalState() const { return thermalState_.get(); }
  // The current state at once, then every assignment (also of an unchanged value).
  Observable<AppThermalState>::Subscription thermalStateUpdates() {
    return thermalState_.subscribe();
  }
  // Re-reads the source and assigns the mapped value, changed or not.
  void refresh();

 private:
  ThermalMonitorService(std::shared_ptr<ThermalStateSource> source,
                        asio::any_io_executor mainExecutor);

  std::shared_ptr<ThermalStateSource> source_;
  asio::any_io_executor mainExecutor_;
  Observable<AppThermalState> thermalState_{AppThermalState::nominal};
  bool observing_ = false;
};

class LowPowerModeService : public std::enable_shared_from_this<LowPowerModeService> {
 public:
  static std::shared_ptr<LowPowerModeService> create(std::shared_ptr<LowPowerModeSource> source,
                                                     asio::any_io_executor mainExecutor);
  ~LowPowerModeService();
  LowPowerModeService(const LowPowerModeService&) = delete;
  LowPowerModeService& operator=(const LowPowerModeService&) = delete;

  bool systemLowPowerModeEnabled() const { return enabled_.get(); }
  Observable<bool>::Subscription systemLowPowerModeUpdates() { return enabled_.subscribe(); }
  // Assigns the source's current flag, changed or not.
  void reread();

 private:
  LowPowerModeService(std::shared_ptr<LowPowerModeSource> source,
                      asio::any_io_executor mainExecutor);

  std::shared_ptr<LowPowerModeSource> source_;
  asio::any_io_executor mainExecutor_;
  Observable<bool> enabled_{false};
  bool observing_ = false;
};

// For hosts without either reading: nominal, Low Power Mode off, never a change.
class FixedThermalStateSource final : public ThermalStateSource {
 public:
  int currentThermalState() override { return 0; }
  void setChangeHandler(std::function<void()>) override {}
};
class FixedLowPowerModeSource final : public LowPowerModeSource {
 public:
  bool isLowPowerModeEnabled() override { return false; }
  void setChangeHandler(std::function<void()>) override {}
};

}  // namespace norvane
