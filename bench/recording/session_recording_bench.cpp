// What the session recorder costs the capture thread: append() while idle (every captured frame
// pays it), and append() of a 1080p frame while recording (an H.264 encode and an MP4 write).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

#include "host_app/services/session_recording_service.h"

namespace norvane {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Sets the timestamps and turns frame counts into seconds of video; the loops themselves are not
// paced to it.
constexpr int kFrameRate = 60;

// Distinct NV12 pictures (a gradient moving a few pixels each) that frames point into.
std::vector<std::shared_ptr<std::vector<std::uint8_t>>> pictures(int count) {
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> result;
  for (int i = 0; i < count; ++i) {
    // NV12 takes one and a half bytes a pixel: 1920 × 1080 × 3 / 2 = 3,110,400.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(kWidth * kHeight * 3 / 2);
    // Luma stays within 16 to 235. Picture 1 starts at 16 + 4 = 20, the value picture 0 has at x =
    // 4, so the gradient moves four pixels a picture.
    for (int row = 0; row < kHeight; ++row)
      for (int x = 0; x < kWidth; ++x)
        (*pixels)[static_cast<std::size_t>(row * kWidth + x)] =
            static_cast<std::uint8_t>(16 + (x + row + 4 * i) % 220);
    // Interleaved chroma follows the luma plane, with values from 128 to 159.
    for (std::size_t j = kWidth * kHeight; j < pixels->size(); ++j)
      (*pixels)[j] = static_cast<std::uint8_t>(128 + (j + i) % 32);
    result.push_back(std::move(pixels));
  }
  return result;
}

CapturedFrame frameOf(const std::shared_ptr<std::vector<std::uint8_t>>& pixels,
                      std::int64_t index) {
  // The frame keeps its picture alive.
  struct Owned {
    std::shared_ptr<std::vector<std::uint8_t>> pixels;
    VideoFrame frame;
  };
  // Copies the shared pointer, not the pixels, so making a frame stays cheap inside the timed
  // loop.
  auto owned = std::make_shared<Owned>(Owned{pixels, {}});
  VideoFrame& frame = owned->frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.y = pixels->data();
  frame.yStride = kWidth;
  // Chroma starts right after the 2,073,600 luma bytes. Its stride equals the width because a row
  // holds 960 two-byte pairs.
  frame.uv = pixels->data() + kWidth * kHeight;
  frame.uvStride = kWidth;
  frame.presentationTimestamp = MediaTime::of(index, kFrameRate);
  frame.duration = MediaTime::of(1, kFrameRate);
  // Passes the owner along with a pointer to the frame inside it, so holding the frame holds the
  // pixels its planes point to.
  return CapturedFrame(owned, &owned->frame);
}

void IdleAppend(benchmark::State& state) {
  // Nothing here runs this context, so work posted to it is not executed during the measurement.
  // Declared first, it outlives the service.
  asio::io_context main;
  auto service = SessionRecordingService::create(main.get_executor());
  const auto picture = pictures(1);
  const CapturedFrame frame = frameOf(picture[0], 0);
  // No output file is set and no recording state published, so this measures the idle path, with
  // one frame made beforehand.
  for (auto _ : state) service->append(frame);
}
BENCHMARK(IdleAppend)->Iterations(1'000'000)->Unit(benchmark::kNanosecond);

void RecordingAppend1080p(benchmark::State& state) {
  asio::io_context main;
  // mkdtemp() replaces the X's in this string in place, so `folder` then holds the real path.
  std::string folder = (std::filesystem::temp_directory_path() / "norvane-rec-XXXXXX").string();
  if (!mkdtemp(folder.data())) return state.SkipWithError("no temporary folder");
  const std::filesystem::path file = std::filesystem::path(folder) / "bench.mp4";
  {
    // The block drops the service before the file's size is read, so that what it writes on
    // closing is counted.
    auto service = SessionRecordingService::create(main.get_executor());
    service->setOutputFile(file);
    service->publish({RecordingState::Kind::recording, file, {}});
    // Made before the loop to keep their cost out of the timing; cycling through them gives the
    // encoder a changed picture each time.
    const auto picturesUsed = pictures(8);
    std::int64_t index = 0;
    for (auto _ : state) {
      service->append(frameOf(picturesUsed[static_cast<std::size_t>(index % 8)], index));
      ++index;
    }
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  }
  // 600 frames at 60 fps are 10 s of video, so a file of 5,000,000 bytes comes to 4 Mbit/s.
  const double seconds = static_cast<double>(state.iterations()) / kFrameRate;
  state.counters["Mbit_per_s_of_video"] =
      static_cast<double>(std::filesystem::file_size(file)) * 8 / 1e6 / seconds;
  std::filesystem::remove_all(folder);
}
// Wall time also covers waiting for work done on other threads, which the calling thread's CPU
// time would miss.
BENCHMARK(RecordingAppend1080p)->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace norvane

BENCHMARK_MAIN();
