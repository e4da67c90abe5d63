// Encoder CPU per second of 48 kHz stereo audio, fed as the capture delivers it (20 ms buffers).
// One iteration is one second of audio, so the CPU time per iteration is the cost of a second.
// Signals: a 1 kHz tone (cheap) and white noise (every band busy, the expensive case).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "host_app/audio/aac_audio_encoder.h"
#include "host_app/audio/host_audio_capture_pipeline.h"
#include "shared_protocol/opus_audio_codec.h"

namespace norvane {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 48000 / 50 = 960 frames per channel, or 1920 interleaved floats. The rate has to stay a multiple
// of 50: a second then splits into exactly 50 buffers, and the subspan calls below never reach
// past the end of the input.
constexpr int kBufferFrames = kRate / 50;

// Builds interleaved left/right samples within ±0.5. The fixed seed makes every run encode the
// same noise. The tone completes 1000 whole periods of 48 frames, so feeding the same second again
// continues it without a jump in phase.
std::vector<float> oneSecond(bool noise) {
  std::vector<float> samples(static_cast<std::size_t>(kRate * kChannels));
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-0.5f, 0.5f);
  for (int i = 0; i < kRate; ++i) {
    const float v =
        noise ? value(random)
              : static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / kRate));
    samples[static_cast<std::size_t>(i * kChannels)] = v;
    // Noise draws a fresh value for the right channel, so the two channels are independent; the
    // tone repeats the left one.
    samples[static_cast<std::size_t>(i * kChannels + 1)] = noise ? value(random) : v;
  }
  return samples;
}

// Call it after the timing loop, when iterations() is the final count. `bytes` is the total over
// all iterations, each a second of audio: 160000 bytes over 10 iterations gives 128 kbit/s.
void annotate(benchmark::State& state, std::size_t bytes) {
  // Hardware threads of the machine, not the cores the encoder used.
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.counters["kbit_per_s"] =
      static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) ? "noise" : "tone");
}

void OpusEncodeSecond(benchmark::State& state) {
  const auto input = oneSecond(state.range(0) != 0);
  auto encoder = OpusAudioEncoder::create(kRate, kChannels, 0);
  std::size_t bytes = 0;
  // Input and encoder are made before the loop, so neither is timed, and one encoder's state
  // carries on from second to second.
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < input.size(); offset += kBufferFrames * kChannels)
      for (const auto& packet :
           encoder->encode(std::span(input).subspan(offset, kBufferFrames * kChannels)))
        bytes += packet.size();
  }
  annotate(state, bytes);
}
// Arg 0 selects the tone and 1 the noise. 10 ms of CPU per iteration means 1% of one core in real
// time.
BENCHMARK(OpusEncodeSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void AacEncodeSecond(benchmark::State& state) {
  const auto input = oneSecond(state.range(0) != 0);
  auto encoder = AacAudioEncoder::create(kRate, kChannels);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A call may yield no unit; it then adds no bytes but its time still counts.
    for (std::size_t offset = 0; offset < input.size(); offset += kBufferFrames * kChannels)
      if (auto unit = encoder->encode(std::span(input).subspan(offset, kBufferFrames * kChannels)))
        bytes += unit->size();
  }
  annotate(state, bytes);
}
BENCHMARK(AacEncodeSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole host pipeline: encoding plus the message, its Base64 and the envelope's JSON.
void PipelineSecond(benchmark::State& state, bool preferOpus) {
  const auto input = oneSecond(state.range(0) != 0);
  std::vector<std::shared_ptr<AudioSampleBuffer>> buffers;
  for (std::size_t offset = 0; offset < input.size(); offset += kBufferFrames * kChannels) {
    auto buffer = std::make_shared<AudioSampleBuffer>();
    buffer->format = AudioStreamDescription{kRate, kChannels};
    buffer->presentationTimestamp = MediaTime::microseconds(1);
    // Counts frames per channel (960), while `samples` holds 1920 floats.
    buffer->sampleCount = kBufferFrames;
    buffer->samples.assign(
        input.begin() + static_cast<std::ptrdiff_t>(offset),
        input.begin() + static_cast<std::ptrdiff_t>(offset + kBufferFrames * kChannels));
    buffers.push_back(std::move(buffer));
  }
  HostAudioCapturePipeline pipeline;
  std::size_t bytes = 0;
  pipeline.activate(Uuid::random(), preferOpus,
                    [&](const DataChannelEnvelope& e) { bytes += e.payload.size(); });
  for (auto _ : state)
    for (const auto& buffer : buffers) pipeline.didCaptureAudioBuffer(buffer);
  annotate(state, bytes);
  // Here `bytes` sums envelope payloads rather than encoder output, so the rate annotate() just
  // set is replaced by one under its own name.
  state.counters.erase("kbit_per_s");
  state.counters["payload_kbit_per_s"] =
      static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(PipelineSecond, opus, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PipelineSecond, aac, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvane

BENCHMARK_MAIN();
