// The signaling connection's intake: arbitrary bytes through the frame reader, then every body
// through decoding and the version, fingerprint and signature checks the service applies.
#include <cstdint>
#include <cstdlib>

#include "discovery/signaling_frame_reader.h"
#include "shared_protocol/signaling/signaling_message_intake.h"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t bodies = 0;
  SignalingFrameReader reader({
      [&](std::string body) {
        ++bodies;
        if (body.empty() || body.size() > SignalingFrameReader::kMaxBodyBytes) std::abort();
        try {
          auto message = json::decodeText<VersionedSignalingMessage>(body);
          SignalingMessageIntake::check(message, true, 1);
        } catch (const json::DecodingError&) {
        } catch (const json::EncodingError&) {
        }
      },
      [](std::uint32_t length) {
        if (length != 0 && length <= SignalingFrameReader::kMaxBodyBytes) std::abort();
      },
  });
  // Feed in two pieces so partial headers and bodies are exercised.
  const std::size_t half = size / 2;
  reader.feed(data, half);
  reader.feed(data + half, size - half);
  return 0;
}
