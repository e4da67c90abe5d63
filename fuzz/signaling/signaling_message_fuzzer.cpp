// Peer bytes through the signaling decoder, the signed-bytes encoder and the intake checks.
// Any decoded message must survive a wire round trip unchanged and give the same signed bytes.
#include <cstdint>
#include <cstdlib>

#include "shared_protocol/signaling/signaling_coder.h"
#include "shared_protocol/signaling/signaling_message_intake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvane;
  const JSONSignalingMessageCoder coder;
  VersionedSignalingMessage message;
  try {
    message = coder.decode({data, size});
  } catch (const json::DecodingError&) {
    return 0;
  }
  const Bytes signedBytes = message.unsignedPayloadData();  // decoded values are always encodable
  const VersionedSignalingMessage again = coder.decode(coder.encode(message));
  if (!(again == message) || again.unsignedPayloadData() != signedBytes) std::abort();
  // The signed bytes are themselves valid JSON of the same envelope.
  const json::Json reparsed = json::parse(
      std::string_view(reinterpret_cast<const char*>(signedBytes.data()), signedBytes.size()));
  if (json::decode<SignalingEnvelope>(reparsed.at("envelope")) != message.envelope) std::abort();

  VersionedSignalingMessage received = message;
  SignalingMessageIntake::check(received, true, 1);
  return 0;
}
