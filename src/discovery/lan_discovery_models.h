#pragma once

// What a browser produces for a resolved host, and the Bonjour names every host and client use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/host_advertisement_metadata.h"
#include "json/json.h"

namespace norvane {

struct LANDiscoveryConstants {
  static constexpr std::string_view serviceType = "_orlendo._tcp.";
  static constexpr std::string_view defaultDomain = "local.";
};

struct ResolvedHostEndpoint {
  std::string hostname;
  std::uint16_t port = 0;
  HostAdvertisementMetadata metadata;
  Date resolvedAt;
  std::optional<std::string> bonjourServiceName;

  // A host is identified by its advertised identifier, whatever service name it was found under.
  const Uuid& id() const { return metadata.hostID; }

  bool operator==(const ResolvedHostEndpoint&) const = default;
};

NORVANE_JSON_RECORD(ResolvedHostEndpoint, hostname, port, metadata, resolvedAt, bonjourServiceName)

}  // namespace norvane
