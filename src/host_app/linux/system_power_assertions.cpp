/*
 * Forwards system sleep requests to the borrowed logind manager and display sleep requests to an
 * inhibitor this object owns; either result, nullptr included, goes back to the caller unchanged.
 */
#include "host_app/linux/system_power_assertions.h"

#include <utility>

namespace norvane {

SystemPowerAssertions::SystemPowerAssertions(LogindPowerManager& logind, std::string xDisplayName)
    : logind_(logind), display_(std::move(xDisplayName)) {}

std::unique_ptr<PowerAssertion> SystemPowerAssertions::preventIdleSystemSleep(
    const std::string& reason) {
  return logind_.preventIdleSystemSleep(reason);
}

std::unique_ptr<PowerAssertion> SystemPowerAssertions::preventIdleDisplaySleep(
    const std::string& reason) {
  return display_.preventIdleDisplaySleep(reason);
}

}  // namespace norvane
