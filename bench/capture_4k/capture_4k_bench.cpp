// Capture→encoded latency of a 3840x2160 screen (or another size) at preset balanced, beside
// ffmpeg grabbing and encoding the same screen the same way (x11grab, scaled to 1080p, libx264
// ultrafast/zerolatency). A private Xvfb shows a moving picture repainted by a child process of
// its own. Prints capture-probe's per-stage p50/p99, ffmpeg's speed, and the CPU cores and CPU
// time per frame each used. Measures, never asserts.
//
// Usage: bench_capture_4k [--seconds S] [--fps F (the picture's repaint rate)]
//                         [--size WxH (the screen; 2560x1440 for a 1440p one)]
//                         [--probe PATH (another build's capture-probe, to compare)]
//                         [--load N | --load-sessions N (busy loops in the bench's session, or
//                          each in a session of its own, while both run)]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../../tests/app/e2e_support.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "../support/busy_loops.h"

using namespace norvane;
using namespace std::chrono_literals;

namespace {

const std::string kBuiltProbe =
    std::string(NORVANE_BINARY_DIR) + "/tools/capture-probe/capture-probe";

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  std::string output;
  double wallSeconds = 0, cpuSeconds = 0;
  int status = -1;
};

// Runs a command to its end; its CPU is what RUSAGE_CHILDREN gains once it is reaped.
Run runToEnd(std::vector<std::string> argv, const std::string& display, double seconds,
             const std::filesystem::path& log) {
  Run run;
  const double cpuBefore = childrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  e2e::Process process(std::move(argv), {{"DISPLAY", display}}, log);
  const auto status =
      process.wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 60000));
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = childrenCpuSeconds() - cpuBefore;
  run.status = status.value_or(-1);
  run.output = process.output();
  return run;
}

// ffmpeg rewrites its progress line with \r: the last "speed=" and "fps=" are the run's.
std::string lastMatch(const std::string& text, const std::regex& pattern) {
  std::string found = "?";
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found = (*it)[1].str();
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int fps = 30;
  int width = 3840, height = 2160;
  std::string probePath = kBuiltProbe;
  bench::LoadOptions load;
  for (int i = 1; i < argc; ++i) {
    if (load.parse(argc, argv, i)) {
      continue;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 2;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) {
      probePath = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_capture_4k [--seconds S] [--fps F] [--size WxH] [--probe PATH]\n"
                   "                        [--load N | --load-sessions N]\n");
      return 2;
    }
  }
  if (seconds <= 0 || fps <= 0 || width <= 0 || height <= 0) return 2;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const auto dir =
      std::filesystem::temp_directory_path() / ("bench_capture_4k." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  test::XvfbDisplay display(size + "x24");
  const pid_t painter = fork();
  if (painter == 0) {
    e2e::MovingPicture picture(display.name(), fps);
    for (;;) pause();
  }
  std::this_thread::sleep_for(500ms);
  const auto loops = load.start();

  const Run probe = runToEnd({probePath, "--preset", "balanced", "--codec", "h264", "--seconds",
                              std::to_string(seconds), "--output", (dir / "probe.264").string()},
                             display.name(), seconds, dir / "probe.log");
  const Run ffmpeg = runToEnd({"ffmpeg",
                               "-hide_banner",
                               "-nostdin",
                               "-f",
                               "x11grab",
                               "-framerate",
                               "30",
                               "-video_size",
                               size,
                               "-i",
                               display.name(),
                               "-t",
                               std::to_string(seconds),
                               "-vf",
                               "scale=1920:1080",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-tune",
                               "zerolatency",
                               "-f",
                               "null",
                               "-"},
                              display.name(), seconds, dir / "ffmpeg.log");

  kill(painter, SIGTERM);
  waitpid(painter, nullptr, 0);

  // CPU per frame: the probe prints its frame count at the start of a line ("frames N
  // (keyframes K)"), ffmpeg its progress line's last "frame=".
  const double probeFrames =
      std::atof(lastMatch(probe.output, std::regex(R"((?:^|\n)frames ([0-9]+))")).c_str());
  const double ffmpegFrames =
      std::atof(lastMatch(ffmpeg.output, std::regex(R"(frame=\s*([0-9]+))")).c_str());
  const double probeMs = probeFrames > 0 ? probe.cpuSeconds * 1000 / probeFrames : 0;
  const double ffmpegMs = ffmpegFrames > 0 ? ffmpeg.cpuSeconds * 1000 / ffmpegFrames : 0;

  std::printf("Xvfb %s, picture repainted at %d fps, %.0f s each, %s\n\n", size.c_str(), fps,
              seconds, load.summary().c_str());
  std::printf(
      "capture-probe (preset balanced, H.264), exit %d, %.2f CPU cores, %.2f ms CPU per frame\n"
      "%s\n",
      probe.status, probe.cpuSeconds / probe.wallSeconds, probeMs, probe.output.c_str());
  std::printf(
      "ffmpeg x11grab → scale 1920x1080 → libx264 ultrafast/zerolatency, exit %d, "
      "%.2f CPU cores, %.2f ms CPU per frame\n  fps %s, speed %sx\n",
      ffmpeg.status, ffmpeg.cpuSeconds / ffmpeg.wallSeconds, ffmpegMs,
      lastMatch(ffmpeg.output, std::regex(R"(fps=\s*([0-9.]+))")).c_str(),
      lastMatch(ffmpeg.output, std::regex(R"(speed=\s*([0-9.]+)x)")).c_str());
  if (probeMs > 0 && ffmpegMs > 0)
    std::printf("\nCPU per frame, ffmpeg / capture-probe: %.2fx\n", ffmpegMs / probeMs);
  std::filesystem::remove_all(dir);
  return probe.status == 0 && ffmpeg.status == 0 ? 0 : 1;
}
