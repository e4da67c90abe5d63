#pragma once

// DNS-SD TXT record data (RFC 6763, section 6): a sequence of items, each one length byte followed
// by "key=value" (or a bare key); at most 255 bytes an item and 65,535 bytes in all.

#include <cstddef>
#include <cstdint>

#include "discovery/host_advertisement_metadata.h"
#include "json/json_errors.h"

namespace norvane {

inline constexpr std::size_t kMaxTXTItemBytes = 255;
inline constexpr std::size_t kMaxTXTRecordBytes = 65535;

// The record for a pair table, one item per pair in the table's order. An empty value keeps its
// "=". A value too long for its item is cut to fit on a character boundary, so the key stays
// present; a pair that still cannot be stored (a key that is empty, contains "=" or a byte outside
// printable ASCII, or a record that would outgrow 65,535 bytes) is left out. No pairs: no bytes.
// Every value is text: one that is not valid UTF-8 makes it throw json::EncodingError (its
// coding path is the key) and nothing is written.
Bytes encodeTXTRecord(const HostAdvertisementMetadata::TXTRecord& pairs);

// The pairs of received record data. The key is what precedes the first "=" (up to a NUL, invalid
// UTF-8 replaced); a bare key and an empty value both give empty data; a later item with the same
// key wins. Absent, empty or malformed data (an item running past the end) gives no pairs.
HostAdvertisementMetadata::TXTRecord parseTXTRecord(std::uint16_t length,
                                                    const std::uint8_t* bytes);

}  // namespace norvane
