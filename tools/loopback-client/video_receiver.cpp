#include "video_receiver.h"

#include <algorithm>

#include "encode_engine/nal_units.h"
#include "platform_linux/scheduling/thread_priority.h"
#include "say.h"

namespace norvane::loopback {

namespace {

using namespace std::chrono_literals;

// Ten seconds of 60 fps: a decoder further behind than this makes every latency figure
// meaningless, so the run fails instead of queuing without end.
constexpr std::size_t kMaxQueuedFrames = 600;

bool onlyParameterSets(EncodedFrameCodec codec, const Bytes& parameterSets) {
  const auto units = nal::splitAnnexB(parameterSets);
  if (units.size() < 2) return false;
  return std::all_of(units.begin(), units.end(),
                     [&](auto unit) { return nal::isParameterSet(codec, unit); });
}

// Records the time from a frame's capture to `at`. Host and client share the machine's monotonic
// clock, which stamps the capture; a figure outside ten seconds is not a latency and is left out.
void recordSinceCapture(std::vector<double>& figures, StreamStats::Clock::time_point at,
                        double presentationTimestamp) {
  const double ms =
      (std::chrono::duration<double>(at.time_since_epoch()).count() - presentationTimestamp) *
      1000.0;
  if (ms >= 0 && ms < 10000) figures.push_back(ms);
}

}  // namespace

double StreamStats::fps() const {
  const double span = firstArrival && lastArrival
                          ? std::chrono::duration<double>(*lastArrival - *firstArrival).count()
                          : 0;
  return span > 0 && received > 1 ? static_cast<double>(received - 1) / span : 0;
}

VideoReceiver::VideoReceiver(EventStream<SharedVideoFrame> frames,
                             std::optional<std::filesystem::path> dumpPath)
    : frames_(std::move(frames)) {
  if (dumpPath) dump_.open(*dumpPath, std::ios::binary | std::ios::trunc);
  dispatcher_ = std::thread([this] { dispatch(); });
}

VideoReceiver::~VideoReceiver() {
  stop();
}

void VideoReceiver::stop() {
  stopping_ = true;
  if (dispatcher_.joinable()) dispatcher_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& [wireID, stream] : streams_) {
      stream.ending = true;
      stream.wake.notify_all();
    }
  }
  // No new stream appears once the dispatcher ended.
  for (auto& [wireID, stream] : streams_)
    if (stream.thread.joinable()) stream.thread.join();
}

bool VideoReceiver::hasDecoded(std::uint8_t wireID) const {
  std::lock_guard lock(mutex_);
  const auto it = stats_.find(wireID);
  return it != stats_.end() && it->second.decoded > 0;
}

std::map<std::uint8_t, StreamStats> VideoReceiver::snapshot() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void VideoReceiver::dispatch() {
  // A real client decodes on a device of its own; this one shares the host's machine, and its
  // decoding would otherwise wait behind whatever loads it. The decode threads raise themselves:
  // a real-time thread's new threads do not inherit its class or nice value.
  ThreadPriority::shared().raiseCurrentThread();
  ThreadPriority::shared().makeCurrentThreadRealtime();
  while (!stopping_) {
    auto frame = frames_.nextBlocking(100ms);
    if (!frame) {
      if (frames_.isEnded()) return;
      continue;
    }
    if (*frame) take(*frame, Clock::now());
  }
}

void VideoReceiver::take(const SharedVideoFrame& frame, Clock::time_point at) {
  const std::uint8_t wireID = frame->displayID;
  std::lock_guard lock(mutex_);
  StreamStats& stats = stats_[wireID];
  if (stats.received == 0) {
    stats.firstIsKeyframe = frame->isKeyframe;
    stats.firstHasParameterSets =
        frame->parameterSets && onlyParameterSets(frame->codec, *frame->parameterSets);
  }
  ++stats.received;
  if (frame->isKeyframe) ++stats.keyframes;
  if (!stats.firstArrival) stats.firstArrival = at;
  stats.lastArrival = at;
  recordSinceCapture(stats.arrivalLatencyMs, at, frame->presentationTimestamp);

  auto [it, added] = streams_.try_emplace(wireID);
  Stream& stream = it->second;
  if (added) stream.thread = std::thread([this, wireID, &stream] { decodeLoop(wireID, stream); });
  if (stream.queue.size() >= kMaxQueuedFrames) {
    ++stats.decodeErrors;
    stats.lastError = "the decoder fell " + std::to_string(kMaxQueuedFrames) + " frames behind";
    return;
  }
  stream.queue.push_back({frame, at});
  stream.wake.notify_one();
}

void VideoReceiver::decodeLoop(std::uint8_t wireID, Stream& stream) {
  ThreadPriority::shared().raiseCurrentThread();
  ThreadPriority::shared().makeCurrentThreadRealtime();
  std::unique_lock lock(mutex_);
  for (;;) {
    stream.wake.wait(lock, [&] { return stream.ending || !stream.queue.empty(); });
    if (stream.queue.empty()) return;  // ending, and everything taken is decoded
    const Arrival arrival = std::move(stream.queue.front());
    stream.queue.pop_front();
    lock.unlock();
    decode(wireID, stream, arrival);
    lock.lock();
  }
}

void VideoReceiver::decode(std::uint8_t wireID, Stream& stream, const Arrival& arrival) {
  const VideoFrameData& frame = *arrival.frame;
  // An extra display's delta frames mean nothing before its first keyframe.
  if (wireID != 0 && !stream.keyframeSeen && !frame.isKeyframe) {
    std::lock_guard lock(mutex_);
    ++stats_[wireID].droppedBeforeKeyframe;
    return;
  }
  stream.keyframeSeen = true;
  if (!stream.decoder || stream.decoder->codec() != frame.codec) {
    // The decoder's slice workers start here.
    ThreadPriority::Scope workers(ThreadPriority::shared(), /*realtime=*/true);
    stream.decoder = std::make_unique<VideoDecoder>(frame.codec);
  }
  const Bytes none;
  const auto unit =
      nal::annexBAccessUnit(frame.data, frame.parameterSets ? *frame.parameterSets : none);
  VideoDecoder::Result result;
  if (unit) {
    if (wireID == 0 && dump_)
      dump_.write(reinterpret_cast<const char*>(unit->data()),
                  static_cast<std::streamsize>(unit->size()));
    result = stream.decoder->decode(*unit);
  } else {
    result.failed = true;
    result.error = "a NAL unit length runs past the frame";
  }
  const auto decodedAt = Clock::now();

  std::lock_guard lock(mutex_);
  StreamStats& stats = stats_[wireID];
  stats.codec = frame.codec;
  if (result.failed || result.pictures != 1) {
    ++stats.decodeErrors;
    stats.lastError = result.failed ? result.error : "no picture for the access unit";
  } else {
    ++stats.decoded;
    if (result.width != stats.width || result.height != stats.height)
      say("display %u: decoding %dx%d", wireID, result.width, result.height);
    stats.width = result.width;
    stats.height = result.height;
    recordSinceCapture(stats.latencyMs, decodedAt, frame.presentationTimestamp);
  }
}

}  // namespace norvane::loopback
