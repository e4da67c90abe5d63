#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "capture_engine/display_layout_provider.h"
#include "host_app/linux/clipboard_service.h"
#include "host_app/linux/lock_state_monitoring.h"
#include "host_app/linux/network_path_monitor.h"
#include "host_app/linux/performance_monitors.h"
#include "host_app/linux/system_power.h"
#include "input_control/platform_input_bridge.h"
#include "permissions/permission_platform.h"

namespace norvane {

class LogindPowerManager;

// Where the host's platform objects are made: each is handed out behind the interface the rest of
// the host uses, so the composition root names no Linux class. Each call makes a new object and
// touches no system service before it; the exception is logind, whose one connection serves both
// the power assertions and the sleep and wake observer.
class LinuxPlatformFactory {
 public:
  LinuxPlatformFactory();
  ~LinuxPlatformFactory();
  LinuxPlatformFactory(const LinuxPlatformFactory&) = delete;
  LinuxPlatformFactory& operator=(const LinuxPlatformFactory&) = delete;

  // The X server as the permission service probes it, and the folder of its help pages.
  std::shared_ptr<PermissionPlatform> permissionPlatform() const;
  std::optional<std::filesystem::path> permissionHelpDirectory() const;
  std::shared_ptr<DisplayLayoutObserving> displayLayoutProvider() const;
  std::shared_ptr<PlatformInputBridge> inputBridge() const;
  std::shared_ptr<ThermalStateSource> thermalStateSource() const;
  std::shared_ptr<LowPowerModeSource> lowPowerModeSource() const;
  std::shared_ptr<ClipboardServicing> clipboard() const;
  std::shared_ptr<LockStateMonitoring> lockStateMonitor(asio::any_io_executor main,
                                                        LockStateMonitorOptions options) const;
  // Both keep the shared logind connection alive for as long as they live.
  std::shared_ptr<PowerAssertionProviding> powerAssertions();
  std::shared_ptr<SleepWakeObserving> sleepWakeObserver();
  // An autostart entry that runs `command`; without a home folder, one that reads as off and
  // refuses to be turned on.
  std::shared_ptr<LoginItemManaging> loginItemManager(std::vector<std::string> command) const;
  std::shared_ptr<NetworkPathMonitoring> pathMonitor() const;

 private:
  std::shared_ptr<LogindPowerManager> logind();

  std::shared_ptr<LogindPowerManager> logind_;
};

}  // namespace norvane
