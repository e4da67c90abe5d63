#pragma once

namespace norvane {

enum class HostWakeReadinessState { enabled, disabled, unknown };

// Whether a client can wake this machine over the network: waking on a network packet, and TCP
// keep-alive held while asleep.
struct HostWakeReadiness {
  HostWakeReadinessState wakeOnNetwork = HostWakeReadinessState::unknown;
  HostWakeReadinessState tcpKeepAlive = HostWakeReadinessState::unknown;

  bool operator==(const HostWakeReadiness&) const = default;
};

struct HostWakeReadinessDetector {
  // May block; callers run it off the main executor.
  static HostWakeReadiness detect();
};

}  // namespace norvane
