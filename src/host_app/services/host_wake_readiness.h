#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace norvane {

enum class HostWakeReadinessState { enabled, disabled, unknown };
NORVANE_STRING_ENUM(HostWakeReadinessState, enabled, disabled, unknown)

// Whether a client can wake this machine over the network: waking on a network packet, and TCP
// keep-alive held while asleep.
struct HostWakeReadiness {
  HostWakeReadinessState wakeOnNetwork = HostWakeReadinessState::unknown;
  HostWakeReadinessState tcpKeepAlive = HostWakeReadinessState::unknown;

  bool operator==(const HostWakeReadiness&) const = default;
};

// The programs and places the detector uses; the defaults are the real machine's.
struct HostWakeReadinessTools {
  std::vector<std::filesystem::path> ethtoolLocations = {"/usr/sbin/ethtool", "/sbin/ethtool"};
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path interfacesFolder = "/sys/class/net";
  // The interface whose MAC the advertisement carries; none → unknown.
  std::function<std::optional<std::string>()> interfaceName;
  std::chrono::milliseconds detectTimeLimit{3000};
  std::chrono::milliseconds enableTimeLimit{120000};  // waits for the user's password dialog
};

// Reads and turns on wake-on-LAN (magic packet) for the advertised interface with ethtool; Linux
// has no setting that keeps TCP alive in sleep, so that half always reads unknown. Holds no state
// beyond its tools: callable from any thread, but each call blocks on a child process. A sandboxed
// build runs nothing.
class HostWakeReadinessDetector {
 public:
  explicit HostWakeReadinessDetector(HostWakeReadinessTools tools = {});

  // Runs `ethtool IFACE`; anything that goes wrong (no valid interface, no trusted ethtool,
  // a failed or timed-out run) gives unknown. Blocks; never throws.
  HostWakeReadiness detect() const;
  // Runs `pkexec ETHTOOL -s IFACE wol g`, which asks the user for an administrator's approval;
  // true when it exited 0. A refusal, a failure and the sandbox all give false. Blocks until the
  // user has answered (at most enableTimeLimit); never throws.
  bool enableWakeOnNetwork() const;

  // The "Wake-on:" line of ethtool's report (not "Supports Wake-on:"): a value holding 'g' (magic
  // packet) is enabled, any other (e.g. "d") disabled; no such line is unknown.
  static HostWakeReadinessState wakeOnState(std::string_view ethtoolOutput);

 private:
  // The interface name when it is a plain name (at most 15 bytes, the kernel's limit) of an
  // existing entry of interfacesFolder: a name from elsewhere never reaches a root command.
  std::optional<std::string> validInterface() const;
  std::optional<std::filesystem::path> trustedEthtool() const;

  HostWakeReadinessTools tools_;
};

}  // namespace norvane
