// Cost of the signaling replay check with the strangers' ids at their bound: each new stranger id
// makes room, at a steady fill or while ids expire as fast as they come, and the memory the
// remembered ids take.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "discovery/signaling_replay_guard.h"

namespace {

using namespace norvane;
using namespace std::chrono_literals;

constexpr int kKeys = 140;

struct FilledGuard {
  Date wall{800'000'000};
  std::chrono::steady_clock::time_point monotonic{};
  std::vector<std::string> keys;
  std::size_t next = 0;
  SignalingReplayGuard guard{{}, {[this] { return wall; }, [this] { return monotonic; }}};

  // Fresh ids made beforehand, so that the figures are the guard's: each is long forgotten when
  // it comes round again.
  std::vector<Uuid> ids = std::vector<Uuid>(1 << 16);

  FilledGuard() {
    for (auto& id : ids) id = Uuid::random();
    // Fingerprint-sized names, as the service gives.
    for (int i = 0; i < kKeys; ++i)
      keys.push_back(std::string(56, 'f') + std::to_string(10000000 + i));
    for (std::size_t i = 0; i < guard.limits().untrusted + 384; ++i) admit(i, 0);
    next = guard.limits().untrusted + 384;
  }
  void advance(std::chrono::nanoseconds by) {
    monotonic += by;
    wall = wall.addingSeconds(std::chrono::duration<double>(by).count());
  }
  SignalingReplayGuard::Verdict admit(std::size_t n, double ahead) {
    return guard.admit(keys[n % kKeys], false, ids[n % ids.size()], wall.addingSeconds(ahead));
  }
};

// A stranger's new id at the bound, one every `gap_us` of virtual time, sent `ahead_s` ahead.
// With no gap nothing expires and each admission makes room; at 12.5 ms and 25 s ahead each one
// also forgets one that expired, as under a paced fill.
void AdmitAtTheBound(benchmark::State& state) {
  FilledGuard filled;
  const std::chrono::microseconds gap(state.range(0));
  const auto ahead = static_cast<double>(state.range(1));
  for (auto _ : state) {
    filled.advance(gap + 1ns);
    benchmark::DoNotOptimize(filled.admit(filled.next++, ahead));
  }
}
BENCHMARK(AdmitAtTheBound)->ArgNames({"gap_us", "ahead_s"})->Args({0, 0})->Args({12'500, 25});

// A remembered id sent again.
void RefuseAReplay(benchmark::State& state) {
  FilledGuard filled;
  const Uuid id = Uuid::random();
  filled.guard.admit("trusted", true, id, filled.wall);
  for (auto _ : state)
    benchmark::DoNotOptimize(filled.guard.admit("trusted", true, id, filled.wall));
}
BENCHMARK(RefuseAReplay);

// Heap taken by a guard with the strangers' ids at their bound, per id (0 under the sanitizers,
// whose allocator mallinfo2() does not see).
void MemoryAtTheBound(benchmark::State& state) {
  for (auto _ : state) {
    const FilledGuard names;
    Date wall{800'000'000};
    std::chrono::steady_clock::time_point monotonic{};
    const auto before = mallinfo2().uordblks;
    SignalingReplayGuard guard({}, {[&] { return wall; }, [&] { return monotonic; }});
    for (std::size_t i = 0; i < guard.limits().untrusted + 384; ++i)
      guard.admit(names.keys[i % kKeys], false, names.ids[i], wall);
    const auto after = mallinfo2().uordblks;
    state.counters["bytes_per_id"] =
        static_cast<double>(after - before) / static_cast<double>(guard.rememberedIDs());
    state.counters["ids"] = static_cast<double>(guard.rememberedIDs());
  }
}
BENCHMARK(MemoryAtTheBound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
