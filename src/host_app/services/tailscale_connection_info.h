#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// This machine's address on its Tailscale network, and its Tailscale DNS name when known.
struct TailscaleConnectionInfo {
  std::string ipAddress;               // dotted decimal
  std::optional<std::string> dnsName;  // without leading or trailing dots

  bool operator==(const TailscaleConnectionInfo&) const = default;
};

// Where the lookup looks; the defaults are the real machine's.
struct TailscaleLookup {
  // The tool's fixed locations, in order; tests put stubs here. Only a trusted file is run.
  std::vector<std::filesystem::path> toolLocations = {
      "/usr/local/bin/tailscale", "/opt/homebrew/bin/tailscale", "/usr/bin/tailscale",
      "/Applications/Tailscale.app/Contents/MacOS/Tailscale"};
  std::chrono::milliseconds commandTimeLimit{3000};
  // IPv4 addresses of every interface in getifaddrs order (numeric); empty reads getifaddrs.
  std::function<std::vector<std::string>()> interfaceIPv4Addresses;
};

// The first answer of: the tool's status document ("status --json"), the tool's address list
// ("ip -4"), an interface address in 100.64.0.0/10; none when all three find nothing. Every
// failure is silent and moves on to the next way. A sandboxed build never runs the tool but still
// scans the interfaces. Blocks while the tool runs (a few seconds at worst): run it off the main
// executor. Nothing is cached or logged.
std::optional<TailscaleConnectionInfo> getTailscaleConnectionInfo(const TailscaleLookup& = {});

}  // namespace norvane
