/*
 * Captures one display at a time on a dedicated thread and hands each frame, converted to NV12, to
 * a receiver. startCapture opens a grabber, records a Stream and starts its thread; runStream then
 * paces, polls, grabs and converts until it is told to stop or meets a permanent error. The
 * engine's mutex guards the state, the diagnostics and the current stream, while each stream's own
 * mutex guards the flags and interval through which other threads steer the loop. Whoever takes
 * the stream out of the engine also ends its thread.
 */
#include "capture_engine/screen_capture_engine.h"

#include <pthread.h>

#include <algorithm>

#include "capture_engine/nv12_converter.h"
#include "platform_linux/scheduling/thread_priority.h"

namespace norvane {

namespace {
using Clock = std::chrono::steady_clock;

// Counts from the steady clock's own epoch, so the values order and time frames but are not
// wall-clock times.
std::int64_t nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The conversion is bound by memory bandwidth, and a stream's encoder waits for it: every core
// reading at once finishes a 4K frame soonest.
unsigned defaultConverterThreads() {
  // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into 1;
  // 16 cores give 8.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}
}  // namespace

// One running capture: its thread, grabber and pacing. Shared between the engine (which records
// it) and its thread.
struct ScreenCaptureEngine::Stream {
  std::string displayID;
  CaptureConfiguration configuration;
  std::unique_ptr<ScreenGrabber> grabber;
  std::unique_ptr<Nv12Converter> converter;
  std::unique_ptr<FrameBufferPool> pool;
  std::thread thread;
  // Guards the thread handle, both flags, the interval and later changes to the configuration. The
  // grabber, converter and pool need no lock because once the thread runs only it uses them.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopRequested = false;
  bool frameRequested = true;  // the first frame comes at once
  Clock::duration interval{};
};

ScreenCaptureEngine::ScreenCaptureEngine(std::shared_ptr<ScreenGrabberFactory> grabbers)
    : ScreenCaptureEngine(std::move(grabbers), Options{}) {}

ScreenCaptureEngine::ScreenCaptureEngine(std::shared_ptr<ScreenGrabberFactory> grabbers,
                                         Options options)
    : grabbers_(grabbers ? std::move(grabbers) : makePlatformScreenGrabberFactory()),
      options_(options),
      audio_(options_.audioSource ? options_.audioSource : makePlatformSystemAudioSource()) {
  // Zero converter threads means "choose for this machine", and at least one frame buffer is kept
  // so that the pool is never created empty.
  if (options_.converterThreads == 0) options_.converterThreads = defaultConverterThreads();
  options_.frameBuffers = std::max<std::size_t>(options_.frameBuffers, 1);
}

ScreenCaptureEngine::~ScreenCaptureEngine() {
  if (auto stream = takeCurrentStream()) endStream(stream);
}

// Sets the stop flag and waits for the thread to leave runStream. The handle is moved out under
// the lock, so only one caller can join it; a later one finds it empty and returns at once. It is
// also empty while startCapture has not stored it yet, and then startCapture sees the flag and
// does the join.
void ScreenCaptureEngine::endStream(const std::shared_ptr<Stream>& stream) {
  std::thread thread;
  {
    std::lock_guard lock(stream->mutex);
    stream->stopRequested = true;
    thread = std::move(stream->thread);
  }
  stream->wake.notify_all();
  if (!thread.joinable()) return;
  // A receiver that stops capture from the capture thread cannot wait for itself.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

bool ScreenCaptureEngine::isCapturing() const {
  std::lock_guard lock(mutex_);
  return state_ == CaptureState::running;
}

CaptureState ScreenCaptureEngine::captureState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

CaptureDiagnostics ScreenCaptureEngine::diagnostics() const {
  std::lock_guard lock(mutex_);
  return diagnostics_;
}

std::optional<CaptureConfiguration> ScreenCaptureEngine::streamConfiguration() const {
  std::lock_guard lock(mutex_);
  if (!stream_) return std::nullopt;
  // The stream's lock is taken inside the engine's lock here. Code that needs both must keep this
  // order, or two threads could deadlock.
  std::lock_guard streamLock(stream_->mutex);
  return stream_->configuration;
}

void ScreenCaptureEngine::startCapture(const std::string& displayID, StreamQualityPreset preset,
                                       bool allowsHighResolution) {
  startCapture(displayID, preset, allowsHighResolution, StreamDynamicRange::sdr);
}

// Throws if a capture is starting or running; any other state, including failed, allows a new
// start. Each failure below sets its state before throwing, so the engine does not stay in
// starting and a retry is possible.
void ScreenCaptureEngine::startCapture(const std::string& displayID, StreamQualityPreset preset,
                                       bool allowsHighResolution, StreamDynamicRange dynamicRange) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == CaptureState::starting || state_ == CaptureState::running)
      throw CaptureEngineError::alreadyCapturing();
  }
  transitionState(CaptureState::starting);
  {
    std::lock_guard lock(mutex_);
    diagnostics_.currentDisplayID = displayID;
    diagnostics_.qualityPreset = preset;
  }
  auto opened = grabbers_->open(displayID);
  using OpenError = ScreenGrabberFactory::OpenError;
  switch (opened.error) {
    case OpenError::none:
      break;
    case OpenError::serverUnreachable:
    case OpenError::noDisplays:
      transitionState(CaptureState::permissionBlocked);
      throw CaptureEngineError::permissionDenied();
    case OpenError::displayNotFound:
      transitionState(CaptureState::failed);
      throw CaptureEngineError::displayNotFound(displayID);
    case OpenError::failed:
      transitionState(CaptureState::failed);
      logger_.error("Capture start failed: %s", opened.message.c_str());
      throw CaptureEngineError::streamFailed(opened.message);
  }
  if (dynamicRange == StreamDynamicRange::hdr10) {
    // X11 has no HDR scan-out to capture from.
    transitionState(CaptureState::failed);
    throw CaptureEngineError::configurationFailed(
        "HDR capture is not available on this display server.");
  }
  const auto geometry = opened.grabber->geometry();
  auto stream = std::make_shared<Stream>();
  stream->displayID = displayID;
  stream->configuration = CaptureConfiguration::forPreset(
      preset, geometry.width, geometry.height, geometry.scaleFactor, allowsHighResolution);
  logger_.info("Starting capture: %s", stream->configuration.summaryDescription().c_str());
  stream->grabber = std::move(opened.grabber);
  stream->pool = std::make_unique<FrameBufferPool>(options_.frameBuffers);
  stream->interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(stream->configuration.minimumFrameInterval.seconds()));
  std::shared_ptr<Stream> previous;
  {
    std::lock_guard lock(mutex_);
    // The new stream is published before its thread exists, so stopCapture, requestFrame and
    // updateFrameRateLimit can already reach it.
    previous = std::exchange(stream_, stream);
  }
  // A failed stream left recorded by an earlier start: its thread has ended or is ending.
  if (previous) endStream(previous);
  // Running before the thread exists, so that a stream failing at once ends up failed.
  transitionState(CaptureState::running);
  std::thread thread([this, stream] {
    // Raised before the converter starts its workers, which inherit the value (and the name,
    // were it set already); they are put in the real-time class as they are, and this thread
    // after them, since a real-time thread's new threads lose both.
    ThreadPriority::shared().raiseCurrentThread();
    {
      ThreadPriority::Scope workers(ThreadPriority::shared(), /*realtime=*/true);
      stream->converter = std::make_unique<Nv12Converter>(options_.converterThreads);
    }
    ThreadPriority::shared().makeCurrentThreadRealtime();
    // Linux limits a thread name to 15 characters plus the terminator; this one has 14.
    pthread_setname_np(pthread_self(), "screen-capture");
    runStream(stream);
  });
  bool stoppedMeanwhile;
  {
    // The flag check and the handover share one lock with endStream, so exactly one side ends up
    // joining the thread.
    std::lock_guard lock(stream->mutex);
    stoppedMeanwhile = stream->stopRequested;
    if (!stoppedMeanwhile) stream->thread = std::move(thread);
  }
  // A concurrent stop took the stream before its thread was recorded: the thread ends at once.
  if (stoppedMeanwhile)
    thread.join();
  else
    audio_.start();
  logger_.info("Capture started for display %s", displayID.c_str());
}

// Changes the pace of the running stream without restarting it. The tick already being waited for
// keeps its time, and runStream copies the new interval when it next wakes. On a nanosecond clock,
// 60 fps becomes 16,666,666 ns, as the cast drops the fraction.
void ScreenCaptureEngine::updateFrameRateLimit(int framesPerSecond) {
  if (framesPerSecond < 1)
    throw CaptureEngineError::configurationFailed("Frame rate must be positive.");
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = stream_;
  }
  if (!stream) throw CaptureEngineError::configurationFailed("No active stream to reconfigure.");
  {
    std::lock_guard lock(stream->mutex);
    stream->configuration.minimumFrameInterval = MediaTime::of(1, framesPerSecond);
    stream->interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / framesPerSecond));
  }
  stream->wake.notify_all();
  logger_.info("Capture frame-rate limit updated to %d fps", framesPerSecond);
}

// Swapping in null under the lock gives the stream to a single caller, so concurrent stops do not
// both end it.
std::shared_ptr<ScreenCaptureEngine::Stream> ScreenCaptureEngine::takeCurrentStream() {
  std::lock_guard lock(mutex_);
  return std::exchange(stream_, nullptr);
}

// May be called with no stream, and still stops the audio and reports stopped. The stream is ended
// first because a thread that has been joined can no longer publish failed after stopped.
void ScreenCaptureEngine::stopCapture() {
  if (auto stream = takeCurrentStream()) endStream(stream);
  audio_.stop();
  transitionState(CaptureState::stopped);
  logger_.info("Capture stopped");
}

void ScreenCaptureEngine::setFrameReceiver(const std::shared_ptr<CaptureFrameReceiver>& receiver) {
  std::lock_guard lock(mutex_);
  frameReceiver_ = receiver;
}

void ScreenCaptureEngine::setAudioReceiver(const std::shared_ptr<CaptureAudioReceiver>& receiver) {
  audio_.setReceiver(receiver);
}

// Holds the lock that transitionState sends under, so no change can slip in between reading the
// state and subscribing.
Broadcaster<CaptureState>::Subscription ScreenCaptureEngine::stateChanges() {
  std::lock_guard lock(mutex_);
  return states_.subscribeWith(state_);
}

// Asks for a frame ahead of the next tick, even if the screen has not changed. The request is a
// flag, so several made before the thread wakes yield one frame; without a stream it does nothing.
void ScreenCaptureEngine::requestFrame() {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = stream_;
  }
  if (!stream) return;
  {
    std::lock_guard lock(stream->mutex);
    stream->frameRequested = true;
  }
  stream->wake.notify_all();
}

// Sending inside the lock keeps the order of broadcasts the same as the order in which the state
// changed.
void ScreenCaptureEngine::transitionState(CaptureState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  states_.send(state);
}

// The capture thread's loop. Each turn waits for a tick or a request, checks whether a frame is
// worth taking, then grabs, converts and delivers it.
void ScreenCaptureEngine::runStream(const std::shared_ptr<Stream>& stream) {
  // The converter needs even sizes, so the low bit is cleared: 1367 becomes 1366.
  const int width = static_cast<int>(stream->configuration.width) & ~1;
  const int height = static_cast<int>(stream->configuration.height) & ~1;
  auto next = Clock::now();
  auto lastFrame = Clock::time_point{};
  for (;;) {
    bool forced;
    Clock::duration interval;
    {
      std::unique_lock lock(stream->mutex);
      stream->wake.wait_until(lock, next,
                              [&] { return stream->stopRequested || stream->frameRequested; });
      if (stream->stopRequested) return;
      // Clearing the flag as it is read means that a request arriving during this turn is kept for
      // the next one.
      forced = std::exchange(stream->frameRequested, false);
      interval = stream->interval;
    }
    const auto now = Clock::now();
    if (!forced && now < next) continue;
    // Keep the cadence, but never try to catch up on ticks lost to a stall.
    next = std::max(next + interval, now);
    if (forced) next = now + interval;

    bool changed = false;
    std::string error;
    auto result = stream->grabber->pollChanges(changed, error);
    // Returning ends the thread, but the stream stays recorded until the next start or stop
    // collects it.
    if (result == ScreenGrabber::Result::permanentError) return handleStreamError(error);
    if (result == ScreenGrabber::Result::temporaryError) continue;
    // An unchanged screen is skipped until kIdleRefreshInterval has passed since the last
    // delivered frame, so a still picture is still sent now and then.
    if (!changed && !forced && now - lastFrame < kIdleRefreshInterval) continue;

    auto frame = stream->pool->acquire(width, height);
    if (!frame) {
      // Every buffer is still downstream: try again on the next tick.
      std::lock_guard lock(stream->mutex);
      stream->frameRequested = stream->frameRequested || forced || changed;
      continue;
    }
    const auto grabStart = Clock::now();
    auto grabbed = grabStart;
    bool converting = false;
    // Each band is converted as it arrives, while the server copies the next one; the grab ends
    // when the last band has arrived.
    result = stream->grabber->grabInBands(
        [&](const BgraView& image, int rows) {
          // Taken before the last band is converted, so the grab time leaves out that final
          // conversion.
          if (rows == image.height) grabbed = Clock::now();
          // start() must run once per frame, before the first advance(), because it sets the
          // source and the destination buffers.
          if (!std::exchange(converting, true))
            stream->converter->start(
                image, {frame->y, frame->yStride, frame->uv, frame->uvStride, width, height});
          stream->converter->advance(rows);
        },
        error);
    if (result == ScreenGrabber::Result::permanentError) return handleStreamError(error);
    if (result == ScreenGrabber::Result::temporaryError) {
      std::lock_guard lock(mutex_);
      ++diagnostics_.droppedFrames;
      continue;
    }
    const auto ready = Clock::now();
    frame->captureStartNanos = nanos(grabStart);
    frame->grabEndNanos = nanos(grabbed);
    frame->captureEndNanos = nanos(ready);
    // Frames are stamped with the start of the grab, cut to whole microseconds: 1,234,567 ns gives
    // 1234. The duration is the nominal interval, not the measured gap between frames.
    frame->presentationTimestamp = MediaTime::microseconds(nanos(grabStart) / 1000);
    frame->duration = MediaTime::microseconds(
        std::chrono::duration_cast<std::chrono::microseconds>(interval).count());
    lastFrame = now;
    handleFrame(frame, stream->displayID);
  }
}

// The receiver is held weakly, so one that has gone away is simply skipped. The local shared
// pointer keeps it alive during the call, which is made outside the lock so that the receiver may
// call back into the engine, for example to stop capture.
void ScreenCaptureEngine::handleFrame(const CapturedFrame& frame, const std::string& displayID) {
  std::shared_ptr<CaptureFrameReceiver> receiver;
  {
    std::lock_guard lock(mutex_);
    ++diagnostics_.capturedFrames;
    diagnostics_.lastFrameTimestamp = Date::now();
    receiver = frameReceiver_.lock();
  }
  if (receiver) receiver->didCaptureFrame(frame, displayID);
}

// Runs on the capture thread just before it ends. transitionState takes the mutex itself, so the
// lock here must come after that call.
void ScreenCaptureEngine::handleStreamError(const std::string& message) {
  logger_.error("Stream error: %s", message.c_str());
  transitionState(CaptureState::failed);
  std::lock_guard lock(mutex_);
  ++diagnostics_.streamRestarts;
}

}  // namespace norvane
