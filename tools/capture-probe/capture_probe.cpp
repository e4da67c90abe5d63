// Captures one display for a while and writes the encoded stream as Annex B (parameter sets
// re-inserted before keyframes), printing frames, fps, the CPU cores used and per-stage timings.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_engine/linux/randr_display_layout_provider.h"
#include "capture_engine/screen_capture_engine.h"
#include "encode_engine/encoder_capture_frame_bridge.h"
#include "encode_engine/frame_timing_stats.h"
#include "encode_engine/libav_video_encoder.h"
#include "encode_engine/nal_units.h"

using namespace norvane;

namespace {

// These values hold for options that are not given; an empty displayID means the primary display.
struct Options {
  std::string displayID;
  double seconds = 5;
  StreamQualityPreset preset = StreamQualityPreset::quality;
  EncodedFrameCodec codec = EncodedFrameCodec::h264;
  std::string output = "capture.264";
};

void usage() {
  std::fprintf(
      stderr,
      "usage: capture-probe [--display ID] [--seconds N] [--preset "
      "performance|balanced|quality|ultra]\n"
      "                     [--codec h264|hevc] [--output FILE]\n"
      "Captures $DISPLAY's display ID (default: the primary) and writes Annex B to FILE.\n");
}

// Options come as name and value pairs. On false, `o` may already hold the values read before the
// bad one, so the caller must not use it.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option needs a value, so a name in last place is refused, and so is an unknown option
    // standing alone.
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--display") {
      o.displayID = v;
    } else if (a == "--seconds") {
      o.seconds = std::atof(v.c_str());
    } else if (a == "--preset") {
      auto p = enumFromRawValue<StreamQualityPreset>(v);
      if (!p) return false;
      o.preset = *p;
    } else if (a == "--codec") {
      auto c = enumFromRawValue<EncodedFrameCodec>(v);
      if (!c) return false;
      o.codec = *c;
    } else if (a == "--output") {
      o.output = v;
    } else {
      return false;
    }
  }
  // atof gives 0 for text that is not a number, so "--seconds abc" is refused here along with zero
  // and negative times.
  return o.seconds > 0;
}

// This process's user and system time so far.
double cpuSeconds() {
  // The usage covers all threads of the process, so it can grow faster than real time: 7.5 CPU
  // seconds over 5 elapsed seconds are reported as 1.50 cores.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Receives the encoded frames and appends them to the file. The mutex keeps the file and the three
// counters in step when calls come from another thread; main reads the counters without it, after
// stopEncoding.
struct AnnexBWriter : EncodedFrameReceiver {
  std::mutex mutex;
  std::ofstream out;
  std::size_t frames = 0, keyframes = 0, bytes = 0;
  explicit AnnexBWriter(const std::string& path) : out(path, std::ios::binary) {}
  void didEncode(const EncodedFrame& f) override {
    const Bytes sets = f.parameterSets.value_or(Bytes{});
    const auto unit = nal::annexBAccessUnit(f.data, sets);
    // A frame that cannot be converted is neither written nor counted, so the printed totals
    // describe what was passed to the file.
    if (!unit) return;
    std::lock_guard lock(mutex);
    out.write(reinterpret_cast<const char*>(unit->data()),
              static_cast<std::streamsize>(unit->size()));
    ++frames;
    keyframes += f.isKeyframe;
    bytes += unit->size();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    usage();
    return 2;
  }
  RandrDisplayLayoutProvider layouts;
  const DisplayLayout layout = layouts.currentDisplayLayout();
  // Has to come before the primary display ID is dereferenced below.
  if (layout.displays.empty()) {
    std::fprintf(stderr, "capture-probe: no displays (is DISPLAY set?)\n");
    return 1;
  }
  if (options.displayID.empty()) options.displayID = *layout.primaryDisplayID;
  const auto display = layout.displayWithID(options.displayID);
  if (!display) {
    std::fprintf(stderr, "capture-probe: no display %s\n", options.displayID.c_str());
    return 1;
  }

  auto encoder = std::make_shared<LibavVideoEncoder>();
  auto writer = std::make_shared<AnnexBWriter>(options.output);
  // Checked before the encoder and the capture are set up, so a bad path ends the run at once.
  if (!writer->out) {
    std::fprintf(stderr, "capture-probe: cannot write %s\n", options.output.c_str());
    return 1;
  }
  encoder->setEncodedFrameReceiver(writer);
  std::mutex timingMutex;
  std::vector<EncodedFrameTiming> timings;
  encoder->setTimingObserver([&](const EncodedFrameTiming& t) {
    std::lock_guard lock(timingMutex);
    timings.push_back(t);
  });
  auto engine = std::make_shared<ScreenCaptureEngine>();
  auto bridge = std::make_shared<EncoderCaptureFrameBridge>(encoder);
  // Frames travel from the engine through the bridge to the encoder, and from there to the writer.
  engine->setFrameReceiver(bridge);
  // The encoder asks the engine for a frame when it needs a keyframe. A strong pointer here could
  // close a ring of engine, bridge, encoder and handler that keeps them all alive.
  encoder->setKeyframeRequestHandler([weak = std::weak_ptr<ScreenCaptureEngine>(engine)] {
    if (auto e = weak.lock()) e->requestFrame();
  });
  try {
    // The encoder is configured and running before the capture starts, so the first captured frame
    // already finds it ready.
    encoder->configure(*display, options.preset, options.codec);
    encoder->startEncoding();
    engine->startCapture(options.displayID, options.preset,
                         options.codec == EncodedFrameCodec::hevc);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture-probe: %s\n", e.what());
    return 1;
  }
  // Both readings are taken after start-up, so the cost of opening the capture and the encoder
  // stays out of the fps and CPU figures.
  const auto started = std::chrono::steady_clock::now();
  const double cpuStarted = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  // The source stops first and the bridge reference is dropped, then the encoder stops. Ending the
  // encoder first would leave the capture delivering to a stopped encoder.
  engine->stopCapture();
  bridge.reset();
  encoder->stopEncoding();
  // Measured rather than taken from the options, because the sleep can overrun and stopping takes
  // time too. 300 frames over 5.2 s print as 57.7 fps, not 60.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpuCores = (cpuSeconds() - cpuStarted) / elapsed;
  // Kept for the end, so that a failed capture still prints its figures before the exit code 1.
  const auto failed = engine->captureState() == CaptureState::failed;

  FrameStageSamples stages;
  {
    std::lock_guard lock(timingMutex);
    for (const auto& t : timings) stages.add(t);
  }
  // May hold no configuration, in which case the line below prints "?".
  const auto cfg = encoder->configuration();
  std::printf("display %s, %s, output %s\n", options.displayID.c_str(),
              cfg ? cfg->summaryDescription().c_str() : "?", options.output.c_str());
  std::printf("frames %zu (keyframes %zu), %.1f fps, %zu bytes, captured %llu\n", writer->frames,
              writer->keyframes, static_cast<double>(writer->frames) / elapsed, writer->bytes,
              static_cast<unsigned long long>(engine->diagnostics().capturedFrames));
  std::printf("cpu %.2f cores\n", cpuCores);
  std::printf("%-10s %8s %8s\n", "stage ms", "p50", "p99");
  // The rows point into `stages`, which must outlive the loop; no samples are copied.
  const std::pair<const char*, const std::vector<double>*> rows[] = {{"grab", &stages.grab},
                                                                     {"convert", &stages.convert},
                                                                     {"queue", &stages.queue},
                                                                     {"encode", &stages.encode},
                                                                     {"total", &stages.total}};
  for (const auto& [name, values] : rows)
    std::printf("%-10s %8.2f %8.2f\n", name, FrameStageSamples::percentile(*values, 0.5),
                FrameStageSamples::percentile(*values, 0.99));
  if (failed) {
    std::fprintf(stderr, "capture-probe: the capture stream failed\n");
    return 1;
  }
  return 0;
}
