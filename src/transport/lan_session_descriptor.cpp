/*
 * Converts a session descriptor to compact JSON text and back.
 */
#include "transport/lan_session_descriptor.h"

namespace norvane {

std::string LANSessionDescriptor::encoded() const {
  try {
    return json::encodeCompact(*this);
  } catch (const std::exception&) {
    return "{}";
  }
}

// Only a DecodingError becomes nullopt; an exception of any unrelated type reaches the caller.
std::optional<LANSessionDescriptor> LANSessionDescriptor::decoded(std::string_view text) {
  try {
    return json::decodeText<LANSessionDescriptor>(text);
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace norvane
