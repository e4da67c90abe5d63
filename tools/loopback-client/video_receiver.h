#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport/video_frame_source.h"
#include "transport/webrtc_session_managing.h"
#include "video_decoder.h"

namespace norvane::loopback {

// Figures of one wire display's stream.
struct StreamStats {
  using Clock = std::chrono::steady_clock;

  std::uint64_t received = 0;
  std::uint64_t keyframes = 0;
  std::uint64_t decoded = 0;
  std::uint64_t decodeErrors = 0;
  std::uint64_t droppedBeforeKeyframe = 0;
  std::string lastError;
  bool firstIsKeyframe = false;
  bool firstHasParameterSets = false;
  std::optional<EncodedFrameCodec> codec;
  int width = 0, height = 0;  // of the last decoded picture
  std::optional<Clock::time_point> firstArrival, lastArrival;
  std::vector<double> latencyMs;  // capture to decoded, per decoded frame
  // Capture to arrival, per frame taken: the host's and the link's share, without the decoder's.
  std::vector<double> arrivalLatencyMs;

  // Frames per second between the first and the last arrival.
  double fps() const;
};

// Takes every received frame on a thread of its own and hands it to the decoder of its wire
// display, each on a thread of its own, so that one slow stream does not delay another's
// figures. The primary (wire 0) decodes every frame and alone goes to the dump; an extra display
// decodes from its first keyframe on, the frames before it are counted and dropped.
class VideoReceiver {
 public:
  VideoReceiver(EventStream<SharedVideoFrame> frames,
                std::optional<std::filesystem::path> dumpPath);
  ~VideoReceiver();
  VideoReceiver(const VideoReceiver&) = delete;
  VideoReceiver& operator=(const VideoReceiver&) = delete;

  // Takes no more frames, decodes those already taken and ends every thread. Idempotent.
  void stop();

  bool hasDecoded(std::uint8_t wireID) const;
  // A copy of every stream's figures seen so far, by wire id; any thread.
  std::map<std::uint8_t, StreamStats> snapshot() const;

 private:
  using Clock = StreamStats::Clock;
  struct Arrival {
    SharedVideoFrame frame;
    Clock::time_point at;
  };
  // One wire display's decoder and the frames waiting for it.
  struct Stream {
    std::deque<Arrival> queue;
    std::condition_variable wake;
    bool ending = false;
    bool keyframeSeen = false;  // only the stream's own thread reads these two
    std::unique_ptr<VideoDecoder> decoder;
    std::thread thread;
  };

  void dispatch();
  void take(const SharedVideoFrame& frame, Clock::time_point at);
  void decodeLoop(std::uint8_t wireID, Stream& stream);
  void decode(std::uint8_t wireID, Stream& stream, const Arrival& arrival);

  EventStream<SharedVideoFrame> frames_;
  std::ofstream dump_;
  mutable std::mutex mutex_;  // guards stats_, streams_ and each stream's queue and ending
  std::map<std::uint8_t, StreamStats> stats_;
  std::map<std::uint8_t, Stream> streams_;  // nodes stay put: each thread holds its own
  std::atomic<bool> stopping_{false};
  std::thread dispatcher_;
};

}  // namespace norvane::loopback
