// Cost of the signaling replay check at the size the host runs with: a new id admitted while
// strangers send as fast as the host can verify, a remembered id refused, and the memory the
// filter takes, resident, once a window's worth of ids at that rate is held.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/signaling_replay_guard.h"

namespace {

using namespace norvane;
using namespace std::chrono_literals;

// Fingerprint-sized names, as the service gives, and fresh ids made beforehand, so that the
// figures are the guard's.
struct Senders {
  std::vector<std::string> keys;
  std::vector<Uuid> ids = std::vector<Uuid>(1 << 16);
  Senders() {
    for (auto& id : ids) id = Uuid::random();
    for (int i = 0; i < 4096; ++i)
      keys.push_back(std::string(56, 'f') + std::to_string(10000000 + i));
  }
};

struct VirtualClocks {
  Date wall{800'000'000};
  std::chrono::steady_clock::time_point monotonic{};
  void advance(std::chrono::nanoseconds by) {
    monotonic += by;
    wall = wall.addingSeconds(std::chrono::duration<double>(by).count());
  }
  SignalingReplayGuard::Clocks clocks() {
    return {[this] { return wall; }, [this] { return monotonic; }};
  }
};

// Strangers send their ids as far ahead as passes, so that each is kept as long as it can be.
constexpr double kAhead = SignalingReplayGuard::kClockSkewAllowanceSeconds;

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4096;
}

// A new id from a stranger every `gap_us` of virtual time (20 µs: 50,000 a second), `fill` of
// them admitted first (two windows at that rate), so that the filters are as full as that rate
// keeps them.
void AdmitANewID(benchmark::State& state) {
  const Senders senders;
  VirtualClocks clocks;
  SignalingReplayGuard guard({}, clocks.clocks());
  const std::chrono::microseconds gap(state.range(0));
  std::size_t n = 0;
  const auto admitNext = [&] {
    clocks.advance(gap);
    const Uuid& base = senders.ids[n % senders.ids.size()];
    Uuid::Storage bytes = base.bytes();
    bytes[15] ^= static_cast<std::uint8_t>(n >> 16);
    bytes[14] ^= static_cast<std::uint8_t>(n >> 24);
    const auto verdict = guard.admit(senders.keys[n % senders.keys.size()], Uuid(bytes),
                                     clocks.wall.addingSeconds(kAhead));
    ++n;
    return verdict;
  };
  for (std::int64_t i = 0; i < state.range(1); ++i) admitNext();
  std::int64_t refused = 0;
  for (auto _ : state) refused += admitNext() != SignalingReplayGuard::Verdict::accepted;
  state.counters["falsely_refused"] = static_cast<double>(refused);
}
BENCHMARK(AdmitANewID)->ArgNames({"gap_us", "fill"})->Args({20, 0})->Args({20, 6'000'000});

// A remembered id sent again.
void RefuseAReplay(benchmark::State& state) {
  VirtualClocks clocks;
  SignalingReplayGuard guard({}, clocks.clocks());
  const Uuid id = Uuid::random();
  guard.admit("trusted", id, clocks.wall);
  for (auto _ : state) benchmark::DoNotOptimize(guard.admit("trusted", id, clocks.wall));
}
BENCHMARK(RefuseAReplay);

// Resident memory of a guard holding `ids` ids taken over two windows, and the share of new ids
// it then takes for remembered ones (the chance of a false refusal), over a million probes.
void MemoryAndFalseRefusals(benchmark::State& state) {
  const Senders senders;
  for (auto _ : state) {
    VirtualClocks clocks;
    const auto before = residentBytes();
    SignalingReplayGuard guard({}, clocks.clocks());
    const auto ids = state.range(0);
    // At the rate that gives `ids` a window, all but one of two windows: both generations full.
    const auto gap = std::chrono::nanoseconds(
        std::chrono::nanoseconds(SignalingReplayGuard::kGenerationTime).count() / ids);
    for (std::int64_t i = 0; i < 2 * ids - 1; ++i) {
      clocks.advance(gap);
      Uuid::Storage bytes = senders.ids[static_cast<std::size_t>(i) % senders.ids.size()].bytes();
      bytes[15] ^= static_cast<std::uint8_t>(i >> 16);
      bytes[14] ^= static_cast<std::uint8_t>(i >> 24);
      guard.admit(senders.keys[static_cast<std::size_t>(i) % senders.keys.size()], Uuid(bytes),
                  clocks.wall.addingSeconds(kAhead));
    }
    state.counters["resident_MiB"] =
        static_cast<double>(residentBytes() - before) / (1024.0 * 1024.0);
    std::int64_t taken = 0;
    const std::int64_t probes = 1'000'000;
    for (std::int64_t i = 0; i < probes; ++i) taken += guard.remembers("probe", Uuid::random());
    state.counters["false_refusal_chance"] =
        static_cast<double>(taken) / static_cast<double>(probes);
  }
}
BENCHMARK(MemoryAndFalseRefusals)
    ->ArgName("ids_per_window")
    ->Arg(1'000)
    ->Arg(3'000'000)
    ->Arg(6'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
