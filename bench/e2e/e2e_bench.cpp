// End-to-end figures of one session: the host's composition root in this process, the loopback
// client in another, on a private Xvfb display showing a moving frame counter repainted by a
// third, all inside a network namespace of our own. Reports the frames per second the client
// received, the capture→decoded latency (p50/p99, both ends read the machine's monotonic clock)
// and the p99 of capture→arrival at the client (the host's and the link's share, without the
// client's decoder; the client decodes at the host's media priority, standing in for a device of
// its own), and the host's CPU time per received frame. With extra displays the screen
// holds the primary and that many more 1920x1080 monitors side by side, the client asks for all of
// them, and the figures are given per stream. Measures, never asserts. It ends within its runs'
// time and a guard (past it, it says what it was doing and gives up, exit status 3), and what it
// started (the X server, the picture, the client, the busy loops) ends with it however it ends.
//
// Usage: bench_e2e [--seconds S] [--preset balanced|quality|...] [--extra-displays 0..3]
//                  [--load N | --load-sessions N (busy loops in the bench's session, or each in
//                   a session of its own, during the runs)]
//        (needs root for the namespace)

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../tests/app/e2e_support.h"
#include "../../tests/app/loopback_identity.h"
#include "../../tests/app/side_by_side_monitors.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "../support/busy_loops.h"
#include "../support/run_guard.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "shared_utilities/private_files.h"

using namespace norvane;
using namespace std::chrono_literals;

namespace {

const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";

// Beyond the run time: the X server's start, and each run's host start, first frame and stop.
constexpr std::chrono::seconds kSetupGuard{120};
constexpr std::chrono::seconds kRunGuard{120};

// A child process that only repaints the display, so its CPU is nobody's; it ends with the bench.
pid_t startPicture(const std::string& display) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    e2e::MovingPicture picture(display, 60);
    for (;;) pause();
  }
  return pid;
}

// One wire display's stream as the client saw it.
struct StreamFigures {
  int wireID = 0;
  double fps = 0, p50 = 0, p99 = 0, p99Arrived = 0;
  std::uint64_t frames = 0;
  int width = 0, height = 0;
};

struct Figures {
  std::string preset;
  double fps = 0, p50 = 0, p99 = 0, p99Arrived = 0, cpuPerFrameMs = 0, cpuCores = 0;
  std::uint64_t frames = 0, decodeErrors = 0;
  int width = 0, height = 0;
  std::vector<StreamFigures> streams;  // with extra displays only
  bool ok = false;
};

// `displayIDs`: the primary's and the extra displays' ids to ask for; none asks for nothing.
Figures runOnce(const std::string& display, StreamQualityPreset preset, double seconds,
                const std::vector<std::string>& displayIDs, const std::filesystem::path& root,
                bench::RunGuard& guard) {
  Figures figures;
  figures.preset = std::string(rawValue(preset));
  const auto dir = root / figures.preset;
  std::filesystem::create_directories(dir);
  const auto stage = [&](const char* what) { guard.stage(figures.preset + ": " + what); };
  stage("starting the host");

  const auto identity = e2e::makeLoopbackIdentity(kClientBinary, dir / "client");
  e2e::trustLoopbackIdentity(identity, "Bench",
                             dir / "host-data" / private_files::kApplicationFolderName);

  setenv("DISPLAY", display.c_str(), 1);
  HostAppEnvironmentOptions options;
  options.dataDirectory = dir / "host-data" / private_files::kApplicationFolderName;
  options.configDirectory = dir / "host-config";
  options.widgetDirectory = dir / "host-widget";
  options.preferredPresetProvider = [preset] { return preset; };
  auto environment = HostAppEnvironment::placeholder(options);
  environment->launch();

  std::vector<std::string> argv = {kClientBinary,
                                   "--host",
                                   "127.0.0.1",
                                   "--identity-dir",
                                   (dir / "client").string(),
                                   "--quality",
                                   figures.preset,
                                   "--seconds",
                                   std::to_string(seconds),
                                   "--stats",
                                   (dir / "stats.json").string()};
  if (!displayIDs.empty()) {
    std::string list;
    for (const auto& id : displayIDs) list += (list.empty() ? "" : ",") + id;
    argv.insert(argv.end(), {"--displays", list});
  }
  stage("waiting for the client's first frame");
  e2e::Process client(argv, {{"NORVANE_LOG_LEVEL", "warning"}}, dir / "client.log");
  if (!client.waitForOutput("first frame:", 30s)) {
    std::fprintf(stderr, "bench_e2e: no first frame\n%s\n", client.output().c_str());
    environment->shutdown();
    return figures;
  }
  stage("streaming");
  const double cpuStart = e2e::processCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  client.waitForOutput("loopback-client: frames:",
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 20000));
  const double cpu = e2e::processCpuSeconds() - cpuStart;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  stage("stopping the client and the host");
  const auto status = client.wait(30s);
  environment->shutdown();
  environment.reset();

  if (status != 0) {
    std::fprintf(stderr, "bench_e2e: client failed\n%s\n", client.output().c_str());
  }
  const auto stats = nlohmann::json::parse(e2e::readFile(dir / "stats.json"), nullptr, false);
  if (stats.is_discarded()) return figures;
  figures.frames = stats.value("framesReceived", std::uint64_t{0});
  figures.decodeErrors = stats.value("decodeErrors", std::uint64_t{0});
  figures.fps = stats.value("fps", 0.0);
  figures.p50 = stats.value("latencyP50Ms", 0.0);
  figures.p99 = stats.value("latencyP99Ms", 0.0);
  figures.p99Arrived = stats.value("arrivalLatencyP99Ms", 0.0);
  figures.width = stats.value("width", 0);
  figures.height = stats.value("height", 0);
  if (!displayIDs.empty() && stats.contains("displays")) {
    for (const auto& d : stats.at("displays")) {
      figures.streams.push_back(
          {d.value("wireID", 0), d.value("fps", 0.0), d.value("latencyP50Ms", 0.0),
           d.value("latencyP99Ms", 0.0), d.value("arrivalLatencyP99Ms", 0.0),
           d.value("frames", std::uint64_t{0}), d.value("width", 0), d.value("height", 0)});
    }
  }
  // Per frame of every stream: the host encodes them all.
  std::uint64_t allFrames = figures.streams.empty() ? figures.frames : 0;
  for (const auto& stream : figures.streams) allFrames += stream.frames;
  figures.cpuPerFrameMs = allFrames ? cpu * 1000.0 / static_cast<double>(allFrames) : 0;
  figures.cpuCores = wall > 0 ? cpu / wall : 0;
  figures.ok = status == 0;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int extraDisplays = 0;
  std::vector<StreamQualityPreset> presets = {StreamQualityPreset::balanced,
                                              StreamQualityPreset::quality};
  bench::LoadOptions load;
  for (int i = 1; i < argc; ++i) {
    if (load.parse(argc, argv, i)) {
      continue;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--preset") == 0 && i + 1 < argc) {
      const auto preset = enumFromRawValue<StreamQualityPreset>(argv[++i]);
      if (!preset) return 2;
      presets = {*preset};
    } else if (std::strcmp(argv[i], "--extra-displays") == 0 && i + 1 < argc) {
      extraDisplays = std::atoi(argv[++i]);
      if (extraDisplays < 0 || extraDisplays > 3) return 2;
    } else {
      std::fprintf(stderr,
                   "usage: bench_e2e [--seconds S] [--preset P] [--extra-displays 0..3]\n"
                   "                 [--load N | --load-sessions N]\n");
      return 2;
    }
  }
  // The runs' time and a guard for what is slow on a busy machine: an X server's start, a host's
  // start and its client's first frame, their stop.
  const auto perRun = std::chrono::seconds(static_cast<long long>(std::clamp(seconds, 0.0, 1e6)));
  bench::RunGuard guard(
      "bench_e2e", kSetupGuard + static_cast<long long>(presets.size()) * (perRun + kRunGuard));
  // The host binds its fixed ports: a network namespace of our own keeps them off the machine's.
  if (!e2e::enterPrivateNetwork("bench_e2e")) return 1;

  guard.stage("starting the X server");
  test::XvfbDisplay display(std::to_string(1920 * (1 + extraDisplays)) + "x1080x24");
  std::vector<std::string> displayIDs;
  if (extraDisplays > 0) {
    std::vector<e2e::MonitorSpec> monitors = {{"MAIN", 1920, 1080}};
    for (int n = 1; n <= extraDisplays; ++n)
      monitors.push_back({"EXTRA" + std::to_string(n), 1920, 1080});
    displayIDs = e2e::setSideBySideMonitors(display.name(), monitors);
    if (displayIDs.empty()) {
      std::fprintf(stderr, "bench_e2e: xrandr could not make the monitors\n");
      return 1;
    }
  }
  // The bars slide across the whole screen: every monitor's content moves.
  const pid_t picture = startPicture(display.name());
  const auto root =
      std::filesystem::temp_directory_path() / ("norvane-bench-e2e-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);

  std::vector<Figures> results;
  {
    const auto loops = load.start();
    for (const auto preset : presets)
      results.push_back(runOnce(display.name(), preset, seconds, displayIDs, root, guard));
  }
  kill(picture, SIGTERM);
  waitpid(picture, nullptr, 0);
  std::filesystem::remove_all(root);

  std::printf(
      "end-to-end session, H.264 over loopback, %.0f s per run, %d extra display(s), %u "
      "cores, %s\n",
      seconds, extraDisplays, std::thread::hardware_concurrency(), load.summary().c_str());
  std::printf("%-12s %10s %8s %8s %10s %10s %14s %14s %10s %s\n", "preset", "size", "frames", "fps",
              "p50 ms", "p99 ms", "p99 arrived ms", "host CPU/frame", "host cores", "");
  for (const auto& f : results) {
    std::printf("%-12s %5dx%-4d %8llu %8.1f %10.1f %10.1f %14.1f %11.2f ms %10.2f %s\n",
                f.preset.c_str(), f.width, f.height, static_cast<unsigned long long>(f.frames),
                f.fps, f.p50, f.p99, f.p99Arrived, f.cpuPerFrameMs, f.cpuCores,
                f.ok ? "" : "(client failed)");
    for (const auto& stream : f.streams) {
      std::printf("  wire %d     %5dx%-4d %8llu %8.1f %10.1f %10.1f %14.1f\n", stream.wireID,
                  stream.width, stream.height, static_cast<unsigned long long>(stream.frames),
                  stream.fps, stream.p50, stream.p99, stream.p99Arrived);
    }
  }
  return 0;
}
