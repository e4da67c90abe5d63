// Capture→encoded latency of a 3840x2160 screen at preset balanced, beside ffmpeg grabbing and
// encoding the same screen the same way (x11grab, scaled to 1080p, libx264 ultrafast/zerolatency).
// A private Xvfb shows a moving picture repainted by a child process of its own. Prints
// capture-probe's per-stage p50/p99, ffmpeg's speed, and the CPU cores each used. Measures,
// never asserts.
//
// Usage: bench_capture_4k [--seconds S] [--fps F (the picture's repaint rate)]
//                         [--probe PATH (another build's capture-probe, to compare)]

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
  std::string probePath = kBuiltProbe;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) {
      probePath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_capture_4k [--seconds S] [--fps F] [--probe PATH]\n");
      return 2;
    }
  }
  if (seconds <= 0 || fps <= 0) return 2;
  const auto dir =
      std::filesystem::temp_directory_path() / ("bench_capture_4k." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  test::XvfbDisplay display("3840x2160x24");
  const pid_t painter = fork();
  if (painter == 0) {
    e2e::MovingPicture picture(display.name(), fps);
    for (;;) pause();
  }
  std::this_thread::sleep_for(500ms);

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
                               "3840x2160",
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

  std::printf("Xvfb 3840x2160, picture repainted at %d fps, %.0f s each\n\n", fps, seconds);
  std::printf("capture-probe (preset balanced, H.264), exit %d, %.2f CPU cores\n%s\n", probe.status,
              probe.cpuSeconds / probe.wallSeconds, probe.output.c_str());
  std::printf(
      "ffmpeg x11grab → scale 1920x1080 → libx264 ultrafast/zerolatency, exit %d, "
      "%.2f CPU cores\n  fps %s, speed %sx\n",
      ffmpeg.status, ffmpeg.cpuSeconds / ffmpeg.wallSeconds,
      lastMatch(ffmpeg.output, std::regex(R"(fps=\s*([0-9.]+))")).c_str(),
      lastMatch(ffmpeg.output, std::regex(R"(speed=\s*([0-9.]+)x)")).c_str());
  std::filesystem::remove_all(dir);
  return probe.status == 0 && ffmpeg.status == 0 ? 0 : 1;
}
