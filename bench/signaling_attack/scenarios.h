#pragma once

// The scenarios of bench_signaling_attack (see signaling_attack_bench.cpp for what each does).
// Each prints what happened and what it measured; none asserts.

#include "bench_host.h"
#include "bench_options.h"

namespace norvane::bench {

void sessions(BenchHost& bench, const Options& options);
void flood(BenchHost& bench, const Options& options);
void rejected(BenchHost& bench);
void withdrawing(BenchHost& bench, const Options& options);
void held(BenchHost& bench, const Options& options);
void prefixFlood(BenchHost& bench, const Options& options);
void replayAfterFlood(BenchHost& bench, const Options& options);
void replayFromFastClock(BenchHost& bench, const Options& options);
void replayFill(BenchHost& bench, bool paced);
void replayNewDevice(BenchHost& bench, const Options& options);
void tlsNewcomers(BenchHost& bench, const Options& options);
void oneByteHolders(BenchHost& bench, const Options& options);
void offerFlood(BenchHost& bench, const Options& options);
void neighbourFlood(BenchHost& bench, const Options& options);
void trustedReconnects(BenchHost& bench, const Options& options);
void allAtOnce(BenchHost& bench, const Options& options);
void floodedNewcomers(BenchHost& bench, const Options& options);
void silentConnections(BenchHost& bench, const Options& options);
void promptRotation(BenchHost& bench, const Options& options);

}  // namespace norvane::bench
