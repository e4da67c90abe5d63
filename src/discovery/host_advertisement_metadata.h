#pragma once

// What a host says about itself in its Bonjour advertisement, and its TXT-record form. The keys and
// value texts bind every host and client, so they are fixed here once.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "shared_models/host_capabilities.h"

namespace norvane {

enum class HostAvailabilityState { available, busy, unavailable };
NORVANE_STRING_ENUM(HostAvailabilityState, available, busy, unavailable)

// Why a TXT map could not be read; carries the key concerned.
class HostAdvertisementMetadataError : public std::exception {
 public:
  enum class Kind { missingKey, invalidValue };

  static HostAdvertisementMetadataError missingKey(std::string key) {
    return {Kind::missingKey, std::move(key)};
  }
  static HostAdvertisementMetadataError invalidValue(std::string key) {
    return {Kind::invalidValue, std::move(key)};
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& key() const noexcept { return key_; }
  // For logs only: "missingKey(pv)".
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const HostAdvertisementMetadataError& a,
                         const HostAdvertisementMetadataError& b) {
    return a.kind_ == b.kind_ && a.key_ == b.key_;
  }

 private:
  HostAdvertisementMetadataError(Kind kind, std::string key);
  Kind kind_;
  std::string key_;
  std::string description_;
};

struct HostAdvertisementMetadata {
  // The TXT map: key text to the value's UTF-8 bytes (no terminator, no quoting).
  using TXTRecord = std::map<std::string, Bytes>;

  // TXT keys, compared exactly (letter case included).
  struct TXTKey {
    static constexpr std::string_view protocolVersion = "pv";
    static constexpr std::string_view hostID = "hostID";
    static constexpr std::string_view displayName = "name";
    static constexpr std::string_view appVersion = "app";
    static constexpr std::string_view signalingPort = "port";
    static constexpr std::string_view capabilities = "caps";
    static constexpr std::string_view supportedCodecs = "codecs";
    static constexpr std::string_view availability = "availability";
    static constexpr std::string_view publicKeyFingerprint = "fp";
    static constexpr std::string_view secureTLSPort = "stlsp";
    static constexpr std::string_view macAddress = "mac";
    static constexpr std::string_view wakeSupported = "wake";
    static constexpr std::string_view magicWakeCapable = "mwc";
    static constexpr std::string_view tailscaleHostname = "tsName";
    static constexpr std::string_view tailscaleIP = "tsIP";
  };

  std::int64_t protocolVersion = 0;
  Uuid hostID;
  std::string displayName;
  std::string appVersion;
  std::uint16_t signalingPort = 0;
  HostCapabilityFlags capabilities;
  std::vector<std::string> supportedCodecs;
  HostAvailabilityState availability = HostAvailabilityState::available;
  std::optional<std::string> publicKeyFingerprint;
  std::optional<std::uint16_t> secureTLSPort;
  std::optional<std::string> macAddress;
  std::optional<bool> wakeSupported;
  std::optional<bool> magicWakeCapable;
  std::optional<std::string> tailscaleHostname;
  std::optional<std::string> tailscaleIP;

  // The eight required keys always; "fp", "tsName" and "tsIP" only when present and not empty;
  // "stlsp", "mac", "wake" and "mwc" whenever present. Cannot fail.
  TXTRecord txtRecord() const;

  // Reads the keys in a fixed order and throws HostAdvertisementMetadataError for the first
  // failure; the UUID and the availability are checked only after every key was read. Keys not in
  // the table are ignored.
  static HostAdvertisementMetadata fromTXTRecord(const TXTRecord& txtRecord);

  bool operator==(const HostAdvertisementMetadata&) const = default;
};

NORVANE_JSON_RECORD(HostAdvertisementMetadata, protocolVersion, hostID, displayName, appVersion,
                    signalingPort, capabilities, supportedCodecs, availability,
                    publicKeyFingerprint, secureTLSPort, macAddress, wakeSupported,
                    magicWakeCapable, tailscaleHostname, tailscaleIP)

}  // namespace norvane
