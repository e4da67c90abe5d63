/*
 * Finds out whether a magic packet can wake the machine, and switches that on, by running ethtool
 * as a child process. Both operations pass the same gates in the same order: the sandbox check,
 * then a checked interface name and an ethtool path, and only then a process. Reading feeds the
 * tool's output to a line parser, while enabling goes through pkexec and looks only at whether the
 * run succeeded.
 */
#include "host_app/services/host_wake_readiness.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "host_app/services/child_process.h"
#include "permissions/runtime_policy.h"

namespace norvane {

namespace {

constexpr std::size_t kMaxInterfaceNameBytes = 15;  // IFNAMSIZ without its terminator
constexpr std::string_view kWakeOnLabel = "Wake-on:";

bool isSandboxed() {
  return TovrickRuntimePolicy::current().isSandboxedDistribution;
}

}  // namespace

HostWakeReadinessDetector::HostWakeReadinessDetector(HostWakeReadinessTools tools)
    : tools_(std::move(tools)) {}

HostWakeReadinessState HostWakeReadinessDetector::wakeOnState(std::string_view ethtoolOutput) {
  std::string_view rest = ethtoolOutput;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline: for "Wake-on: d", end is 10 and end + 1 would pass the
    // view's size, which remove_prefix forbids, so the cut is capped at 10.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    // "Supports Wake-on:" lists what the adapter could do; "Wake-on:" is what is set now.
    if (!line.starts_with(kWakeOnLabel)) continue;
    line.remove_prefix(kWakeOnLabel.size());
    // The first matching line decides: " pumbg" gives enabled, " d" disabled.
    return line.find('g') != std::string_view::npos ? HostWakeReadinessState::enabled
                                                    : HostWakeReadinessState::disabled;
  }
  return HostWakeReadinessState::unknown;
}

std::optional<std::string> HostWakeReadinessDetector::validInterface() const {
  if (!tools_.interfaceName) return std::nullopt;
  auto name = tools_.interfaceName();
  if (!name || name->empty() || name->size() > kMaxInterfaceNameBytes) return std::nullopt;
  // These would pass the existence check below, yet name the folder itself or a path outside it.
  if (*name == "." || *name == ".." || name->find('/') != std::string::npos) return std::nullopt;
  // The name is an argument of ethtool: one that starts with '-' would be read as an option.
  if (name->front() == '-') return std::nullopt;
  // With an error code, a failed lookup counts as a missing interface instead of throwing.
  std::error_code error;
  if (!std::filesystem::exists(tools_.interfacesFolder / *name, error)) return std::nullopt;
  return name;
}

std::optional<std::filesystem::path> HostWakeReadinessDetector::trustedEthtool() const {
  // List order is preference: the first location that passes wins.
  for (const auto& location : tools_.ethtoolLocations)
    if (isTrustedExecutable(location)) return location;
  return std::nullopt;
}

HostWakeReadiness HostWakeReadinessDetector::detect() const {
  HostWakeReadiness readiness;
  if (isSandboxed()) return readiness;
  const auto interface = validInterface();
  const auto ethtool = trustedEthtool();
  if (!interface || !ethtool) return readiness;
  ChildProcessOptions options;
  options.timeLimit = tools_.detectTimeLimit;
  const auto result = runChildProcess({ethtool->string(), *interface}, options);
  // A failed run leaves the default, unknown, so its output is never parsed.
  if (result.succeeded()) readiness.wakeOnNetwork = wakeOnState(result.output);
  return readiness;
}

bool HostWakeReadinessDetector::enableWakeOnNetwork() const {
  if (isSandboxed()) return false;
  const auto interface = validInterface();
  const auto ethtool = trustedEthtool();
  if (!interface || !ethtool || !isTrustedExecutable(tools_.pkexec)) return false;
  ChildProcessOptions options;
  options.timeLimit = tools_.enableTimeLimit;
  return runChildProcess({tools_.pkexec.string(), ethtool->string(), "-s", *interface, "wol", "g"},
                         options)
      .succeeded();
}

}  // namespace norvane
