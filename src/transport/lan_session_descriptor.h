#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace norvane {

// Carried as the `sdp` text of offers and answers in place of SDP: which port the data connection
// listens on and which tag each channel has.
struct LANSessionDescriptor {
  std::optional<std::uint16_t> dataPort;
  std::string sessionID;
  std::vector<std::string> channels;
  std::optional<std::map<std::string, std::uint8_t>> channelTags;

  // Compact JSON; "{}" if encoding fails.
  std::string encoded() const;
  // No descriptor when the text is not a valid descriptor.
  static std::optional<LANSessionDescriptor> decoded(std::string_view text);

  bool operator==(const LANSessionDescriptor&) const = default;
};

NORVANE_JSON_RECORD(LANSessionDescriptor, dataPort, sessionID, channels, channelTags)

}  // namespace norvane
