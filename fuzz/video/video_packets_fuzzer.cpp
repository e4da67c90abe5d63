// Video channel packets from a peer: the "VF", "VG" and "VH" decoders and one reassembler.
//
// Input: records of [1 control byte][2-byte big-endian length][packet]. The control byte's low
// bits move the reassembler's clock, so expiry and eviction are reached too.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transport/video_frame_fragment.h"
#include "transport/video_frame_reassembler.h"

using namespace norvane;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Whatever a decoder accepts, it must write back to the same bytes (VG, VH) or to a packet
// that reads back to the same frame (VF).
void decodeEachWay(std::span<const std::uint8_t> packet) {
  try {
    const VideoFrameData frame = VideoFrameData::wireDecode(packet);
    const Bytes again = frame.wireEncode();
    check(VideoFrameData::wireDecode(again).wireEncode() == again);
    check(frame.width >= 1 && frame.width <= VideoFrameData::maxDimension);
  } catch (const VideoFrameData::DecodeError&) {
  }
  try {
    const auto fragment = VideoFrameFragment::wireDecode(packet);
    check(fragment.wireEncode() == Bytes(packet.begin(), packet.end()));
    check(fragment.fragmentIndex < fragment.fragmentCount);
  } catch (const VideoFrameData::DecodeError&) {
  }
  try {
    const auto parity = VideoFrameParity::wireDecode(packet);
    check(parity.wireEncode() == Bytes(packet.begin(), packet.end()));
  } catch (const VideoFrameData::DecodeError&) {
  }
}

// A decodable frame, packetised and fed back with one fragment left out, must come back whole.
void roundTripThroughPackets(const VideoFrameData& frame, std::uint8_t control) {
  const std::int64_t maxPacket = 25 + control * 3;
  const auto packets = frame.wirePackets(maxPacket, true);
  if (packets.empty()) return;
  VideoFrameReassembler reassembler;
  const std::size_t skip = packets.size() > 1 ? control % (packets.size() - 1) : packets.size();
  std::optional<VideoFrameData> result;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i == skip) continue;
    check(!result.has_value());
    result = reassembler.ingest(packets[i]);
  }
  check(result.has_value() && result->wireEncode() == frame.wireEncode());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto now = VideoFrameReassembler::Clock::time_point{} + std::chrono::hours(1);
  VideoFrameReassembler reassembler([&now] { return now; });
  std::span<const std::uint8_t> input(data, size);
  while (input.size() >= 3) {
    const std::uint8_t control = input[0];
    const std::size_t length =
        std::min<std::size_t>((std::size_t{input[1]} << 8) | input[2], input.size() - 3);
    const auto packet = input.subspan(3, length);
    input = input.subspan(3 + length);

    now += std::chrono::milliseconds(control & 0x3F) * 50;
    decodeEachWay(packet);
    try {
      if (auto frame = reassembler.ingest(packet)) {
        if (frame->data.size() <= 4096) roundTripThroughPackets(*frame, control);
      }
    } catch (const VideoFrameData::DecodeError&) {
    }
    check(reassembler.pendingFrameCount() <= VideoFrameReassembler::maxPendingFrames);
  }
  return 0;
}
