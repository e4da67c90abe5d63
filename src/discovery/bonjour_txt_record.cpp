#include "discovery/bonjour_txt_record.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "discovery/bonjour_utf8.h"

namespace norvane {

namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Builds record data under the rules of the DNS-SD TXT builder: keys are printable ASCII without
// "=", an item holds at most 255 bytes, setting a key again (in any letter case) replaces it.
class TXTRecordBuilder {
 public:
  bool setValue(std::string_view key, std::span<const std::uint8_t> value) {
    if (key.empty()) return false;
    for (char c : key) {
      if (c < 0x20 || c > 0x7E || c == '=') return false;
    }
    const std::size_t itemSize = key.size() + 1 + value.size();
    if (itemSize > kMaxTXTItemBytes) return false;
    removeValue(key);
    if (data_.size() + 1 + itemSize > kMaxTXTRecordBytes) return false;
    data_.push_back(static_cast<std::uint8_t>(itemSize));
    data_.insert(data_.end(), key.begin(), key.end());
    data_.push_back('=');
    data_.insert(data_.end(), value.begin(), value.end());
    return true;
  }

  const Bytes& data() const { return data_; }

 private:
  void removeValue(std::string_view key) {
    for (std::size_t at = 0; at < data_.size();) {
      const std::size_t size = data_[at];
      const auto* item = reinterpret_cast<const char*>(data_.data() + at + 1);
      const bool sameKey = key.size() <= size && (key.size() == size || item[key.size()] == '=') &&
                           std::equal(key.begin(), key.end(), item, [](char a, char b) {
                             return asciiLower(a) == asciiLower(b);
                           });
      if (sameKey) {
        data_.erase(data_.begin() + static_cast<std::ptrdiff_t>(at),
                    data_.begin() + static_cast<std::ptrdiff_t>(at + 1 + size));
        return;
      }
      at += 1 + size;
    }
  }

  Bytes data_;
};

}  // namespace

Bytes encodeTXTRecord(const HostAdvertisementMetadata::TXTRecord& pairs) {
  // Readers (ours among them) refuse a value that is not well-formed, and the host with it; refuse
  // the record here rather than publish one nobody can read.
  for (const auto& [key, value] : pairs) {
    if (!isValidUTF8(value)) throw json::EncodingError(key, "TXT value is not valid UTF-8");
  }
  TXTRecordBuilder builder;
  for (const auto& [key, value] : pairs) {
    // A DNS-SD item counts key, "=" and value together, so a value cut to 255 bytes alone would
    // never fit; cut it to what its key leaves, without splitting a character.
    if (key.size() + 1 > kMaxTXTItemBytes) continue;
    const std::size_t room = kMaxTXTItemBytes - key.size() - 1;
    const std::size_t length = utf8PrefixLength(value, room);
    builder.setValue(key, std::span(value.data(), length));
  }
  return builder.data();
}

HostAdvertisementMetadata::TXTRecord parseTXTRecord(std::uint16_t length,
                                                    const std::uint8_t* bytes) {
  HostAdvertisementMetadata::TXTRecord pairs;
  if (bytes == nullptr || length == 0) return pairs;
  // A record whose last item runs past the end counts as having no items at all.
  std::size_t at = 0;
  while (at < length) at += 1 + bytes[at];
  if (at > length) return pairs;

  for (at = 0; at < length; at += 1 + bytes[at]) {
    const std::size_t size = bytes[at];
    const auto* item = reinterpret_cast<const char*>(bytes + at + 1);
    const std::string_view text(item, size);
    const std::size_t equals = text.find('=');
    std::string_view key = text.substr(0, equals);
    key = key.substr(0, key.find('\0'));
    Bytes value;
    if (equals != std::string_view::npos) value.assign(item + equals + 1, item + size);
    pairs.insert_or_assign(repairedUTF8(key), std::move(value));
  }
  return pairs;
}

}  // namespace norvane
