#pragma once

#include <optional>
#include <string>

namespace norvane {

// This machine's address on its Tailscale network, and its Tailscale DNS name when known.
struct TailscaleConnectionInfo {
  std::string ipv4;
  std::optional<std::string> dnsName;

  bool operator==(const TailscaleConnectionInfo&) const = default;
};

// None when the machine has no Tailscale address. May block; run it off the main executor.
std::optional<TailscaleConnectionInfo> getTailscaleConnectionInfo();

}  // namespace norvane
