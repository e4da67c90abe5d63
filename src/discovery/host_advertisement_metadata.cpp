/*
 * Converts a host's advertisement to the key and value pairs of a TXT record and back. Writing
 * turns each field into text and leaves out optional fields that are unset. Reading goes through a
 * small reader that checks presence, UTF-8 and number ranges, then turns the texts into typed
 * fields. The first problem found is thrown as an error naming its key, so a caller never gets a
 * half-filled result.
 */
#include "discovery/host_advertisement_metadata.h"

#include <limits>

#include "discovery/bonjour_utf8.h"

namespace norvane {

HostAdvertisementMetadataError::HostAdvertisementMetadataError(Kind kind, std::string key)
    : kind_(kind), key_(std::move(key)) {
  // Built from key_ because the parameter has already been moved from.
  description_ = (kind_ == Kind::missingKey ? "missingKey(" : "invalidValue(") + key_ + ")";
}

namespace {

using TXTKey = HostAdvertisementMetadata::TXTKey;
using TXTRecord = HostAdvertisementMetadata::TXTRecord;

Bytes textBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Nothing is escaped, so splitList gives back the same list only if no part is empty or contains a
// comma.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

// Pieces between commas; empty pieces are dropped, the others kept untrimmed.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A missing comma counts as one at the end, which puts start past the size and ends the loop.
  // For "h264,,hevc" start goes 0, 5, 6, 11, and the empty piece at 5 is dropped.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// Decimal with an optional sign and nothing else, within the type's range. "-0" reads as 0 even
// for an unsigned target, as the platform parser does.
template <class Int>
std::optional<Int> parseInteger(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Refuses empty text and a lone sign.
  if (i == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a further 5 gives exactly the 64-bit maximum and passes,
    // while a 6 is refused.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  if (!negative || magnitude == 0) {
    // For a 16-bit target 65535 passes and 65536 is refused instead of being truncated by the
    // cast.
    if (magnitude > max) return std::nullopt;
    return static_cast<Int>(magnitude);
  }
  if constexpr (std::is_unsigned_v<Int>) {
    return std::nullopt;
  } else {
    // A signed type reaches one further below zero than above it, so the lowest value has
    // magnitude max + 1.
    if (magnitude > max + 1) return std::nullopt;
    // That magnitude does not fit the signed type, so one is taken off before the cast and again
    // after negating: -5 goes 5, 4, -4, -5, and the lowest value comes out without overflow.
    return static_cast<Int>(-static_cast<Int>(magnitude - 1) - 1);
  }
}

// Typed access to a record, which it holds by reference and which must therefore outlive it. The
// other getters build on optionalStringValue, so its checks apply to them too.
class TXTReader {
 public:
  explicit TXTReader(const TXTRecord& record) : record_(record) {}

  // Only an absent key gives no value. A key that is present with empty or malformed text throws,
  // so a caller's default never hides a damaged field.
  std::optional<std::string> optionalStringValue(std::string_view key) const {
    auto it = record_.find(std::string(key));
    if (it == record_.end()) return std::nullopt;
    const Bytes& value = it->second;
    if (value.empty() || !isValidUTF8(value))
      throw HostAdvertisementMetadataError::invalidValue(std::string(key));
    return std::string(value.begin(), value.end());
  }
  std::string stringValue(std::string_view key) const {
    auto text = optionalStringValue(key);
    if (!text) throw HostAdvertisementMetadataError::missingKey(std::string(key));
    return *text;
  }
  std::int64_t intValue(std::string_view key) const {
    return parsed<std::int64_t>(key, stringValue(key));
  }
  std::uint16_t uint16Value(std::string_view key) const {
    return parsed<std::uint16_t>(key, stringValue(key));
  }
  std::optional<std::uint16_t> optionalUint16Value(std::string_view key) const {
    auto text = optionalStringValue(key);
    if (!text) return std::nullopt;
    return parsed<std::uint16_t>(key, *text);
  }
  // Text other than "1" or "true" reads as false and is not an error; only an empty or malformed
  // value throws.
  std::optional<bool> boolValue(std::string_view key) const {
    auto text = optionalStringValue(key);
    if (!text) return std::nullopt;
    std::string lower = *text;
    // ASCII folding is exact here: no other character lower-cases to a letter of "true".
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return *text == "1" || lower == "true";
  }

 private:
  template <class Int>
  static Int parsed(std::string_view key, const std::string& text) {
    auto value = parseInteger<Int>(text);
    if (!value) throw HostAdvertisementMetadataError::invalidValue(std::string(key));
    return *value;
  }
  const TXTRecord& record_;
};

}  // namespace

// Optional flags are written as "0" when false and omitted when unset, so a reader can tell the
// two apart.
TXTRecord HostAdvertisementMetadata::txtRecord() const {
  TXTRecord out;
  auto put = [&](std::string_view key, std::string_view value) {
    out[std::string(key)] = textBytes(value);
  };
  put(TXTKey::protocolVersion, std::to_string(protocolVersion));
  put(TXTKey::hostID, hostID.toString());
  put(TXTKey::displayName, displayName);
  put(TXTKey::appVersion, appVersion);
  put(TXTKey::signalingPort, std::to_string(signalingPort));
  put(TXTKey::capabilities, joined(capabilities.stableNames()));
  put(TXTKey::supportedCodecs, joined(supportedCodecs));
  put(TXTKey::availability, rawValue(availability));
  // An empty text is left out like an unset one, because fromTXTRecord refuses a key whose value
  // is empty.
  if (publicKeyFingerprint && !publicKeyFingerprint->empty())
    put(TXTKey::publicKeyFingerprint, *publicKeyFingerprint);
  if (secureTLSPort) put(TXTKey::secureTLSPort, std::to_string(*secureTLSPort));
  if (macAddress) put(TXTKey::macAddress, *macAddress);
  if (wakeSupported) put(TXTKey::wakeSupported, *wakeSupported ? "1" : "0");
  if (magicWakeCapable) put(TXTKey::magicWakeCapable, *magicWakeCapable ? "1" : "0");
  if (tailscaleHostname && !tailscaleHostname->empty())
    put(TXTKey::tailscaleHostname, *tailscaleHostname);
  if (tailscaleIP && !tailscaleIP->empty()) put(TXTKey::tailscaleIP, *tailscaleIP);
  return out;
}

// The order of the reads decides which error is reported when several fields are bad. The host ID
// and availability texts are interpreted last, so a missing capabilities key is reported ahead of
// a malformed host ID.
HostAdvertisementMetadata HostAdvertisementMetadata::fromTXTRecord(const TXTRecord& txtRecord) {
  const TXTReader r(txtRecord);
  HostAdvertisementMetadata m;
  m.protocolVersion = r.intValue(TXTKey::protocolVersion);
  const std::string hostIDText = r.stringValue(TXTKey::hostID);
  m.displayName = r.stringValue(TXTKey::displayName);
  m.appVersion = r.stringValue(TXTKey::appVersion);
  m.signalingPort = r.uint16Value(TXTKey::signalingPort);
  const std::vector<std::string> capabilityNames = splitList(r.stringValue(TXTKey::capabilities));
  auto codecs = r.optionalStringValue(TXTKey::supportedCodecs);
  // The default applies only when the key is absent. A value of "," is not empty, so it passes the
  // reader and yields an empty list.
  m.supportedCodecs = codecs ? splitList(*codecs) : std::vector<std::string>{"h264"};
  // A missing availability counts as available, but a text that matches no known state is refused
  // below.
  const std::string availabilityText =
      r.optionalStringValue(TXTKey::availability)
          .value_or(std::string(rawValue(HostAvailabilityState::available)));
  m.publicKeyFingerprint = r.optionalStringValue(TXTKey::publicKeyFingerprint);
  m.secureTLSPort = r.optionalUint16Value(TXTKey::secureTLSPort);
  m.macAddress = r.optionalStringValue(TXTKey::macAddress);
  m.wakeSupported = r.boolValue(TXTKey::wakeSupported);
  m.magicWakeCapable = r.boolValue(TXTKey::magicWakeCapable);
  m.tailscaleHostname = r.optionalStringValue(TXTKey::tailscaleHostname);
  m.tailscaleIP = r.optionalStringValue(TXTKey::tailscaleIP);

  auto id = Uuid::fromString(hostIDText);
  if (!id) throw HostAdvertisementMetadataError::invalidValue(std::string(TXTKey::hostID));
  m.hostID = *id;
  auto availability = enumFromRawValue<HostAvailabilityState>(availabilityText);
  if (!availability)
    throw HostAdvertisementMetadataError::invalidValue(std::string(TXTKey::availability));
  m.availability = *availability;
  m.capabilities = HostCapabilityFlags::fromStableNames(capabilityNames);
  return m;
}

}  // namespace norvane
