// Cost of one authenticated control message on each side: the sender signs and encodes, the
// receiver decodes and verifies. Payload: a key press, the most frequent signed message.
#include <benchmark/benchmark.h>
#include <malloc.h>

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

// One file chunk of the size the clients send, with data that does not compress.
FileTransferChunkMessage fileChunk() {
  FileTransferChunkMessage chunk;
  chunk.transferID = Uuid::random();
  chunk.sessionID = Uuid::random();
  chunk.senderDeviceID = Uuid::random();
  chunk.fileName = chunk.sanitizedFileName = "payload.bin";
  chunk.fileSize = 128 << 20;
  chunk.checksum = chunk.chunkChecksum = std::string(64, 'a');
  chunk.createdAt = Date::now();
  chunk.totalChunks = 4096;
  chunk.data.resize(32768);
  for (std::size_t i = 0; i < chunk.data.size(); ++i)
    chunk.data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return chunk;
}

void reportPerMiB(benchmark::State& state, std::size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerIteration));
  state.counters["ms_per_MiB"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bytesPerIteration) / 1048576.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The sending side of one file chunk: the record, the envelope and its signature, all as Base64
// inside JSON.
void EncodeFileChunk(benchmark::State& state) {
  const FileTransferChunkMessage chunk = fileChunk();
  std::uint64_t counter = 0;
  for (auto _ : state) {
    Bytes wire =
        DataChannelEnvelope::fileTransfer(FileTransferMessage::chunk(chunk), chunk.sessionID)
            .authenticated(kToken, ++counter)
            ->wireEncode();
    benchmark::DoNotOptimize(wire.data());
  }
  reportPerMiB(state, chunk.data.size());
}
BENCHMARK(EncodeFileChunk)->Unit(benchmark::kMicrosecond);

// The receiving side of one incoming file chunk.
void DecodeFileChunk(benchmark::State& state) {
  const FileTransferChunkMessage chunk = fileChunk();
  const Bytes wire =
      DataChannelEnvelope::fileTransfer(FileTransferMessage::chunk(chunk), chunk.sessionID)
          .authenticated(kToken, 1)
          ->wireEncode();
  for (auto _ : state) {
    const auto envelope = DataChannelEnvelope::wireDecode(wire);
    const auto message = envelope.decodeFileTransfer();
    if (message.get<FileTransferChunkMessage>()->data != chunk.data)
      state.SkipWithError("chunk data differs");
    benchmark::DoNotOptimize(message);
  }
  reportPerMiB(state, chunk.data.size());
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(DecodeFileChunk)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A file chunk's buffers (60 KB and less) sit at the top of a single-threaded program's heap,
  // which glibc returns to the kernel after each iteration and faults back in at the next: that,
  // not the work, made most of the chunk figures (4-5x, and moving with the binary's layout). The
  // host's threads allocate from arenas that keep them (about 20 page faults per MiB received).
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
