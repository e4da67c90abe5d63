#pragma once

// Who the two ends of a session are, and the record kept for each trusted client.

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace norvane {

// The first 32 hex digits of a 64-character key fingerprint read as the identifier's 16 bytes,
// unchanged (no version bits), so host and client derive the same identifier. Surrounding
// whitespace and letter case are ignored; any other deviation gives no value.
std::optional<Uuid> stableUUID(std::string_view fingerprint);

struct HostIdentity {
  Uuid id;
  std::string displayName;
  std::string modelName;
  std::string osVersion;
  std::string appVersion;
  std::string publicKeyFingerprint;
  Date createdAt;

  static std::optional<Uuid> stableID(std::string_view publicKeyFingerprint) {
    return stableUUID(publicKeyFingerprint);
  }

  bool operator==(const HostIdentity&) const = default;
};

struct ClientIdentity {
  Uuid id;
  std::string displayName;
  std::string deviceModel;
  std::string osVersion;
  std::string appVersion;
  std::string publicKeyFingerprint;

  static std::optional<Uuid> stableID(std::string_view publicKeyFingerprint) {
    return stableUUID(publicKeyFingerprint);
  }

  bool operator==(const ClientIdentity&) const = default;
};

struct TrustedPeer {
  Uuid id;
  std::string displayName;
  std::string fingerprint;
  Date trustedAt;
  std::optional<Date> lastSeenAt;
  bool isRevoked = false;

  bool operator==(const TrustedPeer&) const = default;
};

NORVANE_JSON_RECORD(HostIdentity, id, displayName, modelName, osVersion, appVersion,
                    publicKeyFingerprint, createdAt)
NORVANE_JSON_RECORD(ClientIdentity, id, displayName, deviceModel, osVersion, appVersion,
                    publicKeyFingerprint)
NORVANE_JSON_RECORD(TrustedPeer, id, displayName, fingerprint, trustedAt, lastSeenAt, isRevoked)

}  // namespace norvane
