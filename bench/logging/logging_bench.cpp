// The logger's cost per line on the paths the host takes most: a plain line written, a line
// carrying a peer's text that needs escaping, and a debug line below the minimum level. Lines go
// to /dev/null, so the figures are the logger's own work and one write.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "logging/log_text.h"
#include "logging/logger.h"

namespace {

using norvane::Logger;

const Logger& logger() {
  static const Logger l("com.quellbrook.transport", "LANPeerConn");
  return l;
}

void BM_PlainLine(benchmark::State& state) {
  unsigned frame = 0;
  for (auto _ : state)
    logger().info("Frame %u sent: %zu bytes to %s", ++frame, std::size_t{48213}, "192.0.2.10:9472");
}
BENCHMARK(BM_PlainLine);

void BM_LineWithPeerText(benchmark::State& state) {
  const std::string reason =
      "user closed\n\xE2\x80\xAE"
      "evil \xC3\xA9t\xC3\xA9";
  for (auto _ : state) logger().info("Terminal T1 torn down (%s)", reason.c_str());
}
BENCHMARK(BM_LineWithPeerText);

void BM_DebugLineBelowTheLevel(benchmark::State& state) {
  unsigned frame = 0;
  for (auto _ : state)
    logger().debug("Frame %u sent: %zu bytes to %s", ++frame, std::size_t{48213},
                   "192.0.2.10:9472");
}
BENCHMARK(BM_DebugLineBelowTheLevel);

void BM_EscapeCheckPlain(benchmark::State& state) {
  const std::string line = "Frame 1234 sent: 48213 bytes to 192.0.2.10:9472 (keyframe, 1920x1080)";
  for (auto _ : state) benchmark::DoNotOptimize(norvane::logTextNeedsEscaping(line));
}
BENCHMARK(BM_EscapeCheckPlain);

}  // namespace

int main(int argc, char** argv) {
  // The lines themselves go nowhere; the benchmark's report is on standard output.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  Logger::setMinimumLevel(norvane::LogLevel::info);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
