// The most signed signaling messages a second the host can check, the figure the replay guard's
// filter is sized for: each frame decoded, its canonical payload re-encoded and its P-256
// signature verified, as the intake does, on 1 to 4 threads (the network pool has 2 to 4). The
// messages are the smallest a stranger can sign, candidates, so this is the highest rate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../support/one_key_candidate.h"
#include "shared_protocol/signaling/signaling_coder.h"
#include "shared_protocol/signaling/signaling_message_intake.h"

namespace {

using namespace norvane;

constexpr int kMessages = 1024;

// One key a message, as the fill that costs the host most sends them.
std::vector<std::string> signedCandidates() {
  std::vector<std::string> bodies;
  for (int n = 0; n < kMessages; ++n) bodies.push_back(bench::oneKeyCandidate(n));
  return bodies;
}

const std::vector<std::string>& bodies() {
  static const std::vector<std::string> made = signedCandidates();
  return made;
}

void VerifySignedMessages(benchmark::State& state) {
  const auto& frames = bodies();
  const JSONSignalingMessageCoder coder;
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 97;
  std::int64_t verified = 0;
  for (auto _ : state) {
    const std::string& body = frames[next++ % frames.size()];
    auto message =
        coder.decode(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    const auto result = SignalingMessageIntake::check(message, true, 1);
    verified += result.outcome == SignalingMessageIntake::Outcome::accepted;
  }
  if (verified != static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("a signed message failed its check");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(VerifySignedMessages)
    ->Setup([](const benchmark::State&) { bodies(); })
    ->ThreadRange(1, 4)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
