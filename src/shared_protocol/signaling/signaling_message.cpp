#include "shared_protocol/signaling/signaling_message.h"

namespace norvane {

Bytes VersionedSignalingMessage::unsignedPayloadData() const {
  // The message without key and signature; the canonical writer sorts the two keys.
  json::ObjectWriter w;
  w.field("minimumProtocolVersion", minimumProtocolVersion).field("envelope", envelope);
  const std::string text = json::writeCanonical(w.finish());
  return Bytes(text.begin(), text.end());
}

}  // namespace norvane
