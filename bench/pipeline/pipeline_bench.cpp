// Side-by-side pipeline benchmark on a private Xvfb display showing moving content: our
// capture → convert → encode (H.264, quality preset) against ffmpeg's x11grab + libx264
// (ultrafast, zerolatency) at the same size, bitrate and encoder thread count. Reports per-stage
// latency, CPU per frame at 60 fps, unpaced throughput and memory. Measures, never asserts.

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/capture_engine/xvfb_display.h"
#include "capture_engine/linux/randr_display_layout_provider.h"
#include "capture_engine/linux/x11_screen_grabber.h"
#include "capture_engine/screen_capture_engine.h"
#include "encode_engine/encoder_capture_frame_bridge.h"
#include "encode_engine/frame_timing_stats.h"
#include "encode_engine/libav_video_encoder.h"

using namespace norvane;
using Clock = std::chrono::steady_clock;

namespace {

// Both sides use this size: it sets the virtual display's mode, the painter's geometry and
// ffmpeg's -video_size.
constexpr int kWidth = 1920, kHeight = 1080;

// Child process: repaints the whole root window in moving colour bars with a bouncing box,
// about 200 times a second, until killed. A process of its own so its CPU is nobody's.
[[noreturn]] void animate(const std::string& displayName) {
  // The kernel sends SIGTERM here when the parent dies, so an aborted benchmark leaves no painter
  // running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int screenIndex = 0;
  xcb_connection_t* c = xcb_connect(displayName.c_str(), &screenIndex);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, 0, nullptr);
  for (std::uint32_t frame = 0;; ++frame) {
    constexpr int kBars = 24;
    for (int b = 0; b < kBars; ++b) {
      // Red moves three steps a frame, blue one, and green depends only on the bar. Frame 10, bar
      // 2: red 30 + 80 = 110, green 20, blue 10 + 14 = 24, packed as 0x6e1418.
      const std::uint32_t colour =
          ((frame * 3 + b * 40) & 0xff) << 16 | ((b * 10) & 0xff) << 8 | ((frame + b * 7) & 0xff);
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
      // Bars are 80 pixels apart and shift 4 pixels a frame, wrapping at the right edge: bar 23
      // starts at 1840, and at frame 20 it has moved 80 pixels to 1920, which wraps to 0.
      const int x = (b * kWidth / kBars + static_cast<int>(frame * 4)) % kWidth;
      xcb_rectangle_t r{static_cast<std::int16_t>(x), 0, static_cast<std::uint16_t>(kWidth / kBars),
                        kHeight};
      xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
    }
    const std::uint32_t white = 0xffffff;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &white);
    // The modulus leaves room for the box's 200 pixels, so it stays on the screen; past the end of
    // its range it starts again from the left or top. Frame 250: x = 1750 % 1720 = 30, y = 1250 %
    // 880 = 370.
    xcb_rectangle_t box{static_cast<std::int16_t>((frame * 7) % (kWidth - 200)),
                        static_cast<std::int16_t>((frame * 5) % (kHeight - 200)), 200, 200};
    xcb_poly_fill_rectangle(c, screen->root, gc, 1, &box);
    // Waiting for the reply also flushes the buffered drawing requests. The reply is heap memory
    // that the caller must free.
    free(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip: stay in step
    // Drawing time comes on top of these 5 ms, so 200 repaints a second is the ceiling.
    usleep(5000);
  }
}

// User and system time together. The microsecond parts may add up to more than a second: 1.6 s
// user and 0.7 s system give 1 + 1.3 = 2.3.
double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// Counts all threads of this process, so encoder and capture work is included wherever it runs
// here; child processes such as the painter are not.
double selfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpuSeconds(u);
}
// The second field of statm is the resident size in pages. With 4096-byte pages each counts as 4
// KiB, so 25600 pages give 102400.
long rssKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// All zeros stands for a run that gave nothing, such as an ffmpeg that could not be started; the
// ratios in main() test for zero before dividing.
struct Run {
  double fps = 0;
  double cpuMsPerFrame = 0;
  std::size_t frames = 0;
};

// The encoder's timing observer, set in main(), appends to `timings` while measure() clears and
// reads it from the main thread, so both hold `mutex`.
struct Ours {
  std::shared_ptr<LibavVideoEncoder> encoder = std::make_shared<LibavVideoEncoder>();
  std::shared_ptr<ScreenCaptureEngine> engine;
  std::shared_ptr<EncoderCaptureFrameBridge> bridge;
  std::mutex mutex;
  std::vector<EncodedFrameTiming> timings;

  Run measure(double seconds, std::vector<EncodedFrameTiming>* kept) {
    {
      // The lock ends with this block: held through the sleep, it would block the observer and
      // stall what is being measured.
      std::lock_guard lock(mutex);
      timings.clear();
    }
    const double cpu0 = selfCpu();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // CPU and elapsed time are both taken before the lock below, so waiting for it is not counted.
    const double cpu = selfCpu() - cpu0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    std::lock_guard lock(mutex);
    Run r;
    r.frames = timings.size();
    // Divides by the time that really passed, since a sleep can overrun: 600 frames in 10.02 s are
    // 59.9 fps.
    r.fps = static_cast<double>(r.frames) / elapsed;
    // CPU of all threads shared over the frames: 1.8 s for 600 frames is 3 ms each. A run without
    // frames gives 0 instead of a division by zero.
    r.cpuMsPerFrame = r.frames ? cpu * 1000 / static_cast<double>(r.frames) : 0;
    if (kept) *kept = timings;
    return r;
  }
};

// ffmpeg's frame count comes from its -progress output; its CPU from wait4().
Run runFfmpeg(const std::string& displayName, int framerate, double seconds, int bitrate,
              int threads) {
  // One figure for average rate, peak rate and buffer size, so the rate control buffer holds one
  // second of stream.
  const std::string rate = std::to_string(bitrate);
  // Order matters to ffmpeg: options before -i describe the grab, those after it the encode. The
  // null muxer discards the result, so no disk writing is measured, and standard output is left to
  // the progress report.
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-nostats",
                                   "-progress",
                                   "pipe:1",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   std::to_string(framerate),
                                   "-video_size",
                                   std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                   "-i",
                                   displayName,
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-tune",
                                   "zerolatency",
                                   "-threads",
                                   std::to_string(threads),
                                   "-b:v",
                                   rate,
                                   "-maxrate",
                                   rate,
                                   "-bufsize",
                                   rate,
                                   "-t",
                                   std::to_string(seconds),
                                   "-f",
                                   "null",
                                   "-"};
  std::vector<char*> argv;
  // The pointers refer into `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, where -progress pipe:1 writes.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing the parent's own write end, the read loop below would never see end of file.
  close(out[1]);
  if (rc != 0) return {};
  // Reading to end of file before waiting keeps ffmpeg from blocking on a full pipe.
  std::string progress;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) progress.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  // Gives the usage of this child alone, which getrusage() for all children would mix with others.
  wait4(pid, &status, 0, &usage);
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  Run r;
  // Progress reports repeat with a running total, so the last "frame=" holds the final count. The
  // number starts 6 characters on, and stoul stops at the line end: "frame=601" gives 601.
  const auto at = progress.rfind("frame=");
  if (at != std::string::npos) r.frames = std::stoul(progress.substr(at + 6));
  // Elapsed time includes ffmpeg's start and exit, so it is capped at the requested length: 600
  // frames over 10 s in a process that took 10.4 s count as 60 fps, not 57.7.
  r.fps = static_cast<double>(r.frames) / std::min(elapsed, seconds);
  r.cpuMsPerFrame = r.frames ? cpuSeconds(usage) * 1000 / static_cast<double>(r.frames) : 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  // atof gives 0 for text that is no number, so that falls back to 10 seconds too, as do negative
  // values.
  if (seconds <= 0) seconds = 10;
  test::XvfbDisplay display(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
  // Forked before the capture and encoder objects exist, so the child carries no copies of them.
  // animate() never returns, which keeps the child out of the benchmark below.
  const pid_t animator = fork();
  if (animator == 0) animate(display.name());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const unsigned cores = std::thread::hardware_concurrency();
  // Half the cores but at least one: 8 cores give 4, and an unknown count, reported as 0, gives 1.
  // The value goes to ffmpeg and the report and is not read from our encoder, so the two must be
  // kept equal for a fair comparison.
  const int encoderThreads = static_cast<int>(std::max(1u, cores / 2));
  Ours ours;
  RandrDisplayLayoutProvider layouts({display.name(), std::chrono::milliseconds(1000), {}});
  const DisplayLayout layout = layouts.currentDisplayLayout();
  // at() throws when no display was found, ending the run here.
  const DisplayDescriptor screen = layout.displays.at(0);
  ours.engine = std::make_shared<ScreenCaptureEngine>(
      std::make_shared<X11ScreenGrabberFactory>(display.name()));
  // Frames go from the engine to the bridge and on to the encoder; the observer then reports each
  // frame's timing.
  ours.bridge = std::make_shared<EncoderCaptureFrameBridge>(ours.encoder);
  ours.engine->setFrameReceiver(ours.bridge);
  ours.encoder->setTimingObserver([&](const EncodedFrameTiming& t) {
    std::lock_guard lock(ours.mutex);
    ours.timings.push_back(t);
  });
  ours.encoder->configure(screen, StreamQualityPreset::quality, EncodedFrameCodec::h264);
  // Read back after configure() and passed to ffmpeg, so that both aim at the same bitrate.
  const int bitrate = *ours.encoder->encoderDiagnostics().configuredBitrate;
  // Started ahead of the capture, so the encoder is ready for the first frame.
  ours.encoder->startEncoding();
  ours.engine->startCapture(screen.id, StreamQualityPreset::quality);
  // Timings from this second are dropped when measure() clears the list.
  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up

  const long rssBefore = rssKiB();
  std::vector<EncodedFrameTiming> timings;
  const Run paced = ours.measure(seconds, &timings);
  // The growth since `rssBefore` includes the collected timings, held both in `ours` and in the
  // copy here.
  const long rssAfter = rssKiB();
  ours.engine->updateFrameRateLimit(100000);  // pacing off
  // Lets the new limit take effect before frames are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Run unpaced = ours.measure(std::min(seconds, 5.0), nullptr);
  const std::uint64_t coalesced = ours.bridge->coalescedFrames();
  // Capture stops before the encoder it feeds, and both before ffmpeg runs, so the two sides do
  // not compete for the CPU.
  ours.engine->stopCapture();
  ours.encoder->stopEncoding();

  const Run ffPaced = runFfmpeg(display.name(), 60, seconds, bitrate, encoderThreads);
  // Asking for 1000 fps leaves 1 ms a frame, so that grabbing and encoding, not pacing, set the
  // speed.
  const Run ffUnpaced =
      runFfmpeg(display.name(), 1000, std::min(seconds, 5.0), bitrate, encoderThreads);
  // The painter runs until here because ffmpeg needs the same moving content; waitpid() then reaps
  // it.
  kill(animator, SIGTERM);
  waitpid(animator, nullptr, 0);

  FrameStageSamples stages;
  for (const auto& t : timings) stages.add(t);
  std::printf(
      "machine: %u cores; H.264 %dx%d quality preset, %d bit/s, encoder threads %d, %.0f s runs\n",
      cores, kWidth, kHeight, bitrate, encoderThreads, seconds);
  std::printf("\nours, paced at 60 fps: %.1f fps, %zu frames\n", paced.fps, paced.frames);
  std::printf("  %-22s %8s %8s\n", "stage (ms)", "p50", "p99");
  // The rows point into `stages`. Each percentile is taken over its own stage, so the p99 values
  // need not add up to that of the total.
  const std::pair<const char*, const std::vector<double>*> rows[] = {
      {"grab (MIT-SHM+cursor)", &stages.grab},
      {"convert (to NV12)", &stages.convert},
      {"queue (bridge)", &stages.queue},
      {"encode (x264)", &stages.encode},
      {"capture to encoded", &stages.total}};
  for (const auto& [name, values] : rows)
    std::printf("  %-22s %8.2f %8.2f\n", name, FrameStageSamples::percentile(*values, 0.5),
                FrameStageSamples::percentile(*values, 0.99));
  std::printf("  memory: RSS %ld KiB at start, %ld KiB after %.0f s\n", rssBefore, rssAfter,
              seconds);
  std::printf("\n%-28s %12s %12s %8s\n", "", "ours", "ffmpeg", "ratio");
  // The CPU ratio is ffmpeg over ours and the fps ratio below is ours over ffmpeg, so above 1
  // favours ours in both: 3 ms against 6 ms prints 2.00x.
  std::printf("%-28s %12.2f %12.2f %7.2fx\n", "CPU ms per frame at 60 fps", paced.cpuMsPerFrame,
              ffPaced.cpuMsPerFrame,
              paced.cpuMsPerFrame > 0 ? ffPaced.cpuMsPerFrame / paced.cpuMsPerFrame : 0);
  std::printf("%-28s %12.1f %12.1f\n", "fps at 60 fps pacing", paced.fps, ffPaced.fps);
  std::printf("%-28s %12.1f %12.1f %7.2fx\n", "unpaced fps", unpaced.fps, ffUnpaced.fps,
              ffUnpaced.fps > 0 ? unpaced.fps / ffUnpaced.fps : 0);
  std::printf("%-28s %12.2f %12.2f\n", "unpaced CPU ms per frame", unpaced.cpuMsPerFrame,
              ffUnpaced.cpuMsPerFrame);
  std::printf("(bridge coalesced %llu captured frames while unpaced)\n",
              static_cast<unsigned long long>(coalesced));
  return 0;
}
