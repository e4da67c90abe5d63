// Packetising a 600 kB frame with parity, and reassembling it with one fragment lost.

#include <benchmark/benchmark.h>

#include "transport/video_frame_reassembler.h"

namespace norvane {
namespace {

// Both benchmarks work on the same synthetic keyframe, split with parity under a 262144-byte
// packet limit. One times the splitting; the other splits once, outside the timed loop, and times
// feeding the packets to a reassembler.
constexpr std::size_t kFrameBytes = 600000;
constexpr std::int64_t kMaxPacketBytes = 262144;

VideoFrameData sampleFrame() {
  VideoFrameData frame;
  frame.codec = VideoFrameData::VideoCodec::h264;
  frame.isKeyframe = true;
  frame.presentationTimestamp = 1.0;
  frame.width = 1920;
  frame.height = 1080;
  // The header size is taken off so that header and data together come to the 600000 bytes each
  // benchmark reports per iteration.
  frame.data.resize(kFrameBytes - VideoFrameData::headerSize);
  // i * 131 alone repeats every 256 bytes; adding i >> 9 shifts the pattern by one every 512.
  for (std::size_t i = 0; i < frame.data.size(); ++i)
    frame.data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return frame;
}

void BM_PacketiseWithParity(benchmark::State& state) {
  const VideoFrameData frame = sampleFrame();
  for (auto _ : state) {
    auto packets = frame.wirePackets(kMaxPacketBytes, true);
    benchmark::DoNotOptimize(packets.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_PacketiseWithParity);

// The lost fragment is a full middle chunk, so the rebuild XORs every other chunk.
void BM_ReassembleOneFragmentLost(benchmark::State& state) {
  const auto packets = sampleFrame().wirePackets(kMaxPacketBytes, true);
  VideoFrameReassembler reassembler;
  for (auto _ : state) {
    std::optional<VideoFrameData> frame;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      // Each ingest overwrites frame, so the check below passes only if the last packet's call
      // returns the frame.
      if (i != 1) frame = reassembler.ingest(packets[i]);
    }
    if (!frame) state.SkipWithError("frame not rebuilt");
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ReassembleOneFragmentLost);

}  // namespace
}  // namespace norvane

BENCHMARK_MAIN();
