#include "host_app/linux/linux_platform_factory.h"

#include <stdexcept>

#include "capture_engine/linux/randr_display_layout_provider.h"
#include "host_app/linux/lock_state_monitor.h"
#include "host_app/linux/logind_power_manager.h"
#include "host_app/linux/power_profiles_low_power_source.h"
#include "host_app/linux/rtnetlink_path_monitor.h"
#include "host_app/linux/sysfs_thermal_state_source.h"
#include "host_app/linux/system_power_assertions.h"
#include "host_app/linux/xdg_autostart_login_item.h"
#include "input_control/linux/xtest_input_bridge.h"
#include "permissions/linux/x11_permission_platform.h"

namespace norvane {

namespace {

// Without a home folder there is nowhere to autostart from: the item reads as off.
class UnavailableLoginItem final : public LoginItemManaging {
 public:
  // Throws for false as well as true.
  void setEnabled(bool) override {
    throw std::runtime_error("no home folder is known, so there is no autostart folder");
  }
  Status status() const override { return Status::notRegistered; }
};

// The assertions refer to logind's connection without owning it.
struct LogindPowerAssertions {
  explicit LogindPowerAssertions(std::shared_ptr<LogindPowerManager> manager)
      : logind(std::move(manager)), assertions(*logind) {}
  // Must stay declared before assertions: members are built in this order and destroyed in
  // reverse, so the manager is there for as long as the assertions refer to it.
  std::shared_ptr<LogindPowerManager> logind;
  SystemPowerAssertions assertions;
};

}  // namespace

LinuxPlatformFactory::LinuxPlatformFactory() = default;
LinuxPlatformFactory::~LinuxPlatformFactory() = default;

std::shared_ptr<PermissionPlatform> LinuxPlatformFactory::permissionPlatform() const {
  return std::make_shared<X11PermissionPlatform>();
}

std::optional<std::filesystem::path> LinuxPlatformFactory::permissionHelpDirectory() const {
  return X11PermissionPlatform::defaultHelpDirectory();
}

std::shared_ptr<DisplayLayoutObserving> LinuxPlatformFactory::displayLayoutProvider() const {
  return std::make_shared<RandrDisplayLayoutProvider>();
}

std::shared_ptr<PlatformInputBridge> LinuxPlatformFactory::inputBridge() const {
  return std::make_shared<XTestInputBridge>();
}

std::shared_ptr<ThermalStateSource> LinuxPlatformFactory::thermalStateSource() const {
  return std::make_shared<SysfsThermalStateSource>();
}

std::shared_ptr<LowPowerModeSource> LinuxPlatformFactory::lowPowerModeSource() const {
  return std::make_shared<PowerProfilesLowPowerSource>();
}

// Each call gives a separate service with its own X connection, opened on first use.
std::shared_ptr<ClipboardServicing> LinuxPlatformFactory::clipboard() const {
  return std::make_shared<X11ClipboardService>();
}

std::shared_ptr<LockStateMonitoring> LinuxPlatformFactory::lockStateMonitor(
    asio::any_io_executor main, LockStateMonitorOptions options) const {
  return LockStateMonitor::create(std::move(main), std::move(options));
}

// The null check and the store are not locked, so calls that reach this must not overlap on one
// factory.
std::shared_ptr<LogindPowerManager> LinuxPlatformFactory::logind() {
  if (!logind_) logind_ = std::make_shared<LogindPowerManager>();
  return logind_;
}

std::shared_ptr<PowerAssertionProviding> LinuxPlatformFactory::powerAssertions() {
  auto held = std::make_shared<LogindPowerAssertions>(logind());
  // Points at the assertions member but shares ownership of the whole struct, so a caller holding
  // only this pointer also keeps the logind manager alive, even past the factory's end.
  return std::shared_ptr<PowerAssertionProviding>(held, &held->assertions);
}

// The same manager that backs powerAssertions(), whichever of the two is asked for first.
std::shared_ptr<SleepWakeObserving> LinuxPlatformFactory::sleepWakeObserver() {
  return logind();
}

std::shared_ptr<LoginItemManaging> LinuxPlatformFactory::loginItemManager(
    std::vector<std::string> command) const {
  // The folder is looked up anew on each call; when there is none, the command is dropped unused.
  if (const auto folder = XdgAutostartLoginItem::defaultFolder())
    return std::make_shared<XdgAutostartLoginItem>(*folder, std::move(command));
  return std::make_shared<UnavailableLoginItem>();
}

std::shared_ptr<NetworkPathMonitoring> LinuxPlatformFactory::pathMonitor() const {
  return std::make_shared<RtnetlinkPathMonitor>();
}

}  // namespace norvane
