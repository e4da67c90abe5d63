#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace norvane {

class EventLogStoreProtocol;
class HostPerformanceStateController;
class LowPowerModeService;
class SessionTask;
class ThermalMonitorService;

// The thermal state and the system's low-power mode fed into the streaming performance profile:
// each value (the current one at once, then every change) sets the performance controller,
// recomputes its profile, records an event, then has the profile applied to a live stream and
// the host status published.
class PerformanceMonitoringFeature
    : public std::enable_shared_from_this<PerformanceMonitoringFeature> {
 public:
  struct Deps {
    asio::any_io_executor main;
    std::shared_ptr<ThermalMonitorService> thermal;
    std::shared_ptr<LowPowerModeService> lowPower;
    std::shared_ptr<HostPerformanceStateController> performance;
    std::shared_ptr<EventLogStoreProtocol> eventLog;
    // The user's own low-power setting, which holds the profile low whatever the system says.
    std::function<bool()> manualLowPowerModeEnabled;
    // Awaited after each value, in this order (the session coordinator's).
    std::function<asio::awaitable<void>()> applyPerformanceProfile;
    std::function<asio::awaitable<void>()> publishHostStatus;
  };

  // Starts the two loops on `main`; they hold the feature weakly and end with it or on cancel().
  static std::shared_ptr<PerformanceMonitoringFeature> install(Deps deps);
  ~PerformanceMonitoringFeature();
  // On `main`.
  void cancel();

 private:
  explicit PerformanceMonitoringFeature(Deps deps);
  asio::awaitable<void> afterChange();

  Deps deps_;
  std::vector<std::shared_ptr<SessionTask>> loops_;
};

}  // namespace norvane
