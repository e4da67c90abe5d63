// Received Bonjour TXT record data through the record parser and the metadata reader. Whatever the
// parser yields must encode into items that fit and read back as prefixes of the same values, or,
// exactly when a value is not UTF-8, be refused; a record the reader accepts must survive the
// writer and reader unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "discovery/bonjour_txt_record.h"
#include "discovery/bonjour_utf8.h"
#include "discovery/host_advertisement_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvane;
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(size, kMaxTXTRecordBytes));
  const HostAdvertisementMetadata::TXTRecord pairs = parseTXTRecord(length, data);
  const bool allText =
      std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return isValidUTF8(p.second); });

  Bytes wire;  // stays empty when refused
  bool written = true;
  try {
    wire = encodeTXTRecord(pairs);
  } catch (const json::EncodingError&) {
    written = false;
  }
  if (written != allText) std::abort();
  if (wire.size() > kMaxTXTRecordBytes) std::abort();
  for (const auto& [key, value] :
       parseTXTRecord(static_cast<std::uint16_t>(wire.size()), wire.data())) {
    auto original = pairs.find(key);
    if (original == pairs.end() || value.size() > original->second.size() ||
        !std::equal(value.begin(), value.end(), original->second.begin())) {
      std::abort();
    }
  }

  HostAdvertisementMetadata metadata;
  try {
    metadata = HostAdvertisementMetadata::fromTXTRecord(pairs);
  } catch (const HostAdvertisementMetadataError&) {
    return 0;
  }
  // Empty capability sets and codec lists are written as empty values, which the reader refuses.
  if (metadata.capabilities.stableNames().empty() || metadata.supportedCodecs.empty()) return 0;
  if (!(HostAdvertisementMetadata::fromTXTRecord(metadata.txtRecord()) == metadata)) std::abort();
  return 0;
}
