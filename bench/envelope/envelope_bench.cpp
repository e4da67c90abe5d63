// Cost of one authenticated control message on each side: the sender signs and encodes, the
// receiver decodes and verifies. Payload: a key press, the most frequent signed message.
#include <benchmark/benchmark.h>

#include "transport/data_channel_envelope.h"

namespace {

using namespace norvane;

const std::string kToken = "5f0e3c9a1b7d2e48a6c4f1093b8d7e2a4c6f8e1d3b5a79c0e2f4a6b8d0c1e3f5";

DataChannelEnvelope keyPress() {
  const InputCommandMessage message{Uuid::random(),
                                    KeyCommand{12, KeyAction::down, KeyboardModifierFlags::shift}};
  return DataChannelEnvelope::inputCommand(message);
}

void SignAndEncode(benchmark::State& state) {
  const DataChannelEnvelope envelope = keyPress();
  std::uint64_t counter = 0;
  for (auto _ : state) {
    const auto signedEnvelope = envelope.authenticated(kToken, ++counter);
    Bytes wire = signedEnvelope->wireEncode();
    benchmark::DoNotOptimize(wire.data());
  }
  state.counters["payload_bytes"] = static_cast<double>(envelope.payload.size());
}
BENCHMARK(SignAndEncode)->Unit(benchmark::kMicrosecond);

void DecodeAndVerify(benchmark::State& state) {
  const Bytes wire = keyPress().authenticated(kToken, 1)->wireEncode();
  for (auto _ : state) {
    const auto envelope = DataChannelEnvelope::wireDecode(wire);
    const bool valid = envelope.hasValidAuthentication(kToken);
    if (!valid) state.SkipWithError("did not verify");
    benchmark::DoNotOptimize(valid);
  }
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(DecodeAndVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
