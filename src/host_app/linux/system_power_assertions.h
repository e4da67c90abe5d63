#pragma once

#include <memory>
#include <string>

#include "host_app/linux/display_sleep_inhibitor.h"
#include "host_app/linux/logind_power_manager.h"
#include "host_app/linux/system_power.h"

namespace norvane {

// The host's power assertions on Linux: idle system sleep through logind's "idle" block
// inhibitor, display sleep through the screen saver service or the X server.
class SystemPowerAssertions final : public PowerAssertionProviding {
 public:
  // `logind` must outlive this object; `xDisplayName` as for DisplaySleepInhibitor.
  explicit SystemPowerAssertions(LogindPowerManager& logind, std::string xDisplayName = {});

  std::unique_ptr<PowerAssertion> preventIdleSystemSleep(const std::string& reason) override;
  std::unique_ptr<PowerAssertion> preventIdleDisplaySleep(const std::string& reason) override;

 private:
  LogindPowerManager& logind_;
  DisplaySleepInhibitor display_;
};

}  // namespace norvane
