/*
 * Runs the media side of a session: it brings up encoder and capture for a display, switches or
 * recovers them, and tears them down with audio and the extra displays. Codec and dynamic range
 * come from negotiating the host's flags with the client's, and the capture settings are then read
 * back from the configured encoder, so the order is configure, start the encoder, start capture,
 * force a keyframe. Engine starts and stops are awaited on the engine executor, while a
 * cancellable loop on the main executor adapts bitrate and frame rate to what the client receives.
 */
#include "host_app/session/stream_pipeline.h"

#include <utility>

#include "async/invoke_on.h"
#include "encode_engine/adaptive_streaming_controller.h"

namespace norvane {

namespace {

const char* const kFirstFrameTimeout = "Timed out waiting for first captured/encoded frame";

}  // namespace

// Of the frame only the size goes into the key, so a display that merely changes position keeps an
// equal key, while a new resolution, scale or rotation gives a different one.
StreamPipeline::DisplayRestartKey StreamPipeline::DisplayRestartKey::of(
    const DisplayDescriptor& display) {
  return DisplayRestartKey{display.id, display.frame.size, display.pixelSize, display.scaleFactor,
                           display.rotation};
}

// The object has to be owned by a shared_ptr, because startAdaptiveLoop hands weak_from_this() to
// its task; without an owner that pointer would be empty and the loop would end at its first lock.
std::shared_ptr<StreamPipeline> StreamPipeline::create(Engines engines, Context context) {
  return std::shared_ptr<StreamPipeline>(
      new StreamPipeline(std::move(engines), std::move(context)));
}

StreamPipeline::StreamPipeline(Engines engines, Context context)
    : engines_(std::move(engines)), context_(std::move(context)) {}

StreamPipeline::~StreamPipeline() = default;

HostCapabilityFlags StreamPipeline::hostCapabilityFlags() {
  // Built on the first call and kept for the life of the process, so the hardware HEVC query runs
  // once and a later change in its answer is not seen.
  static const HostCapabilityFlags flags = [] {
    HostCapabilityFlags f = HostCapabilityFlags::supportsH264;
    f.insert(HostCapabilityFlags::supportsMultiDisplay);
    f.insert(HostCapabilityFlags::supportsMacClient);
    f.insert(HostCapabilityFlags::supportsAudioLater);
    f.insert(HostCapabilityFlags::supportsVideoFragmentation);
    // HDR10 needs a platform path this host does not have; hardware HEVC alone adds HEVC.
    if (VideoEncoderCapabilities::supportsHardwareHEVCEncode())
      f.insert(HostCapabilityFlags::supportsHEVC);
    return f;
  }();
  return flags;
}

HostCapabilityFlags StreamPipeline::assumedClientCapabilityFlags() {
  HostCapabilityFlags f = HostCapabilityFlags::supportsH264;
  f.insert(HostCapabilityFlags::supportsHEVC);
  f.insert(HostCapabilityFlags::supportsMultiDisplay);
  f.insert(HostCapabilityFlags::supportsAudioLater);
  return f;
}

// Until the client's own flags are known the assumed set stands in for them, so the result can
// change once clientCapabilities_ is filled.
std::optional<NegotiatedCapabilities> StreamPipeline::negotiatedCapabilities() const {
  return CapabilityNegotiator::negotiate(
      hostCapabilityFlags(), clientCapabilities_.value_or(assumedClientCapabilityFlags()));
}

// A failed negotiation falls back to H.264 as well, so callers get a usable codec without checking
// for an empty result.
EncodedFrameCodec StreamPipeline::negotiatedCodec() const {
  const auto negotiated = negotiatedCapabilities();
  return negotiated && negotiated->videoCodec == VideoCodec::hevc ? EncodedFrameCodec::hevc
                                                                  : EncodedFrameCodec::h264;
}

StreamDynamicRange StreamPipeline::negotiatedDynamicRange() const {
  if (requestedDynamicRange_ != StreamDynamicRange::hdr10) return StreamDynamicRange::sdr;
  const auto negotiated = negotiatedCapabilities();
  return negotiated && negotiated->supportsHDR10 ? StreamDynamicRange::hdr10
                                                 : StreamDynamicRange::sdr;
}

// Asks what the encoder is configured with, not what was negotiated, so the answer is meaningful
// only after configureEncoder. If the encoder reports H.264 although HEVC was negotiated, capture
// stays at the lower resolution and in SDR.
bool StreamPipeline::captureAllowsHighResolution() const {
  return engines_.encoderPipeline->encoderDiagnostics().configuredCodec == EncodedFrameCodec::hevc;
}

StreamDynamicRange StreamPipeline::captureDynamicRange() const {
  return captureAllowsHighResolution() ? negotiatedDynamicRange() : StreamDynamicRange::sdr;
}

asio::awaitable<DisplayLayout> StreamPipeline::currentDisplayLayout() {
  auto provider = engines_.displayLayoutProvider;
  std::function<DisplayLayout()> query = [provider] { return provider->currentDisplayLayout(); };
  co_return co_await invokeOn<DisplayLayout>(context_.engineExecutor, std::move(query));
}

asio::awaitable<void> StreamPipeline::onEngines(std::function<void()> work) {
  co_await invokeOn<void>(context_.engineExecutor, std::move(work));
}

asio::awaitable<void> StreamPipeline::stopEngines() {
  auto capture = engines_.captureEngine;
  auto encoder = engines_.encoderPipeline;
  std::function<void()> stopCapture = [capture] { capture->stopCapture(); };
  co_await onEngines(std::move(stopCapture));
  std::function<void()> stopEncoding = [encoder] { encoder->stopEncoding(); };
  co_await onEngines(std::move(stopEncoding));
}

asio::awaitable<void> StreamPipeline::configureEncoder(DisplayDescriptor display,
                                                       StreamQualityPreset preset) {
  auto encoder = engines_.encoderPipeline;
  // Read before the hop, so the work running on the engine executor uses its own copies and does
  // not touch the pipeline's members.
  const EncodedFrameCodec codec = negotiatedCodec();
  const StreamDynamicRange range = negotiatedDynamicRange();
  std::function<void()> work = [encoder, display, preset, codec, range] {
    encoder->configure(display, preset, codec, range);
  };
  co_await onEngines(std::move(work));
}

asio::awaitable<void> StreamPipeline::startEncoder() {
  auto encoder = engines_.encoderPipeline;
  std::function<void()> work = [encoder] { encoder->startEncoding(); };
  co_await onEngines(std::move(work));
}

asio::awaitable<void> StreamPipeline::startCapture(std::string displayID,
                                                   StreamQualityPreset preset) {
  auto capture = engines_.captureEngine;
  const bool highResolution = captureAllowsHighResolution();
  const StreamDynamicRange range = captureDynamicRange();
  std::function<void()> work = [capture, displayID, preset, highResolution, range] {
    capture->startCapture(displayID, preset, highResolution, range);
  };
  co_await onEngines(std::move(work));
}

// Unlike restart, this neither waits for a first frame nor starts the adaptive loop; both are left
// to the caller.
asio::awaitable<void> StreamPipeline::start(Uuid sessionID, DisplayDescriptor display,
                                            StreamQualityPreset preset, bool preferOpus) {
  co_await configureEncoder(display, preset);
  co_await startEncoder();
  // Audio is connected before capture starts, so the receiver is already in place for the first
  // captured samples.
  if (audioPipeline_) {
    engines_.captureEngine->setAudioReceiver(audioPipeline_);
    // Held weakly so that the send callback stored for audio does not keep the session manager
    // alive; once the manager is gone, envelopes are dropped.
    std::weak_ptr<WebRTCSessionManaging> manager = engines_.webRTCSessionManager;
    SessionAudioPipeline::SendEnvelope send = [manager](const DataChannelEnvelope& envelope) {
      if (auto m = manager.lock()) m->sendDataMessage(envelope);
    };
    audioPipeline_->activate(sessionID, preferOpus, std::move(send));
  }
  co_await startCapture(display.id, preset);
  forceKeyframe();
}

// Throws if no frame arrives in time, and then markRunning is skipped although the engines and the
// adaptive loop have been started. fallBackTo can bring back an earlier display from that state,
// since it stops the engines first.
asio::awaitable<void> StreamPipeline::restart(DisplayDescriptor display,
                                              StreamQualityPreset preset) {
  co_await stopEngines();
  co_await configureEncoder(display, preset);
  co_await startEncoder();
  co_await startCapture(display.id, preset);
  forceKeyframe();
  startAdaptiveLoop(preset);
  co_await waitForFirstFrame();
  markRunning(display);
}

// Prefers the display being captured, looked up in a fresh layout so that its current geometry is
// used. If that display has gone, the first one in the layout takes its place; an empty layout
// throws before the engines are touched.
asio::awaitable<void> StreamPipeline::restartOnCapturedDisplay(StreamQualityPreset preset) {
  const DisplayLayout layout = co_await currentDisplayLayout();
  std::optional<DisplayDescriptor> display;
  if (auto current = engines_.captureEngine->diagnostics().currentDisplayID)
    display = layout.displayWithID(*current);
  if (!display && !layout.displays.empty()) display = layout.displays.front();
  if (!display) throw CaptureEngineError::streamFailed("No display available for capture recovery");
  co_await restart(*display, preset);
}

// Does not wait for a first frame, and marks the display as running even if a step failed.
asio::awaitable<void> StreamPipeline::fallBackTo(DisplayDescriptor display,
                                                 StreamQualityPreset preset) {
  // The failed step may have left the engines half started: stop both before going back.
  co_await stopEngines();
  // Each step is tried whatever the one before it gave.
  try {
    co_await configureEncoder(display, preset);
  } catch (const std::exception&) {
  }
  try {
    co_await startEncoder();
  } catch (const std::exception&) {
  }
  try {
    co_await startCapture(display.id, preset);
  } catch (const std::exception&) {
  }
  forceKeyframe();
  startAdaptiveLoop(preset);
  markRunning(display);
}

asio::awaitable<void> StreamPipeline::waitForFirstFrame(SteadyDuration timeout) {
  auto& timers = *context_.timers;
  const auto start = timers.now();
  // The counters are compared with their values on entry, so frames from before the wait do not
  // count. With a baseline of 120 captured frames, the first poll that reads 121 ends the wait; a
  // rise in either counter is enough.
  const std::uint64_t capturedBaseline = engines_.captureEngine->diagnostics().capturedFrames;
  const std::uint64_t encodedBaseline =
      engines_.encoderPipeline->encoderDiagnostics().encodedFrames;
  for (;;) {
    // Tested before the counters, so a timeout of zero throws on the first pass even if a frame
    // has just arrived.
    if (!(timers.now() - start < timeout))
      throw CaptureEngineError::streamFailed(kFirstFrameTimeout);
    if (engines_.captureEngine->diagnostics().capturedFrames > capturedBaseline ||
        engines_.encoderPipeline->encoderDiagnostics().encodedFrames > encodedBaseline) {
      co_return;
    }
    co_await timers.sleep(firstFramePollInterval);
  }
}

// Call after configureEncoder, as the configured bitrate is the controller's starting point.
// Without one, the previous loop is still cancelled but no new one starts.
void StreamPipeline::startAdaptiveLoop(StreamQualityPreset preset) {
  cancelAndClear(adaptiveTask_);
  const auto bitrate = engines_.encoderPipeline->encoderDiagnostics().configuredBitrate;
  if (!bitrate) return;
  engines_.encoderPipeline->setBitrate(*bitrate);
  const int preferredFrameRate =
      preset == StreamQualityPreset::quality || preset == StreamQualityPreset::ultra ? 60 : 30;
  // Captures nothing and takes its state as parameters: those are copied into the coroutine frame,
  // whereas captures would die with this local lambda when the function returns and the loop runs
  // on.
  auto body = [](std::weak_ptr<StreamPipeline> weak, AdaptiveStreamingController controller,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    for (;;) {
      if (co_await isTaskCancelled()) co_return;
      try {
        co_await timers->sleep(adaptiveSampleInterval);
      } catch (const std::exception&) {
        // A cancelled sleep ends the loop at the check below.
      }
      // Locked only after the sleep, so a waiting loop does not keep the pipeline alive. The
      // second cancellation check stops a replaced loop from changing the encoder once more.
      auto self = weak.lock();
      if (!self || co_await isTaskCancelled()) co_return;
      auto& manager = *self->engines_.webRTCSessionManager;
      const auto decision = controller.observe(
          manager.videoBufferedAmount(), static_cast<int>(manager.lastReportedClientLossPermille()),
          self->context_.wallClock().secondsSince2001);
      if (decision.targetBitrate) {
        self->engines_.encoderPipeline->setBitrate(*decision.targetBitrate);
        self->logger_.info("Adaptive bitrate target: %ld kbps",
                           static_cast<long>(*decision.targetBitrate / 1000));
      }
      if (decision.frameRateLimit) {
        auto capture = self->engines_.captureEngine;
        const int limit = *decision.frameRateLimit;
        std::string failure;
        try {
          std::function<void()> engineWork = [capture, limit] {
            capture->updateFrameRateLimit(limit);
          };
          // The strong reference in self keeps the pipeline alive across this suspension. A
          // failure is only logged, and the loop goes on with the next sample.
          co_await self->onEngines(std::move(engineWork));
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (!failure.empty())
          self->logger_.error("Adaptive capture FPS update failed: %s", failure.c_str());
      }
    }
  };
  adaptiveTask_ = SessionTask::start(
      context_.mainExecutor,
      body(weak_from_this(), AdaptiveStreamingController(*bitrate, preferredFrameRate),
           context_.timers),
      "adaptive streaming");
}

asio::awaitable<void> StreamPipeline::stopMedia() {
  // Before the first suspension: an extra-display request in one of the gaps below must see that
  // its session is gone.
  ++mediaGeneration_;
  // Emptying the member first means the loop below walks a private map that nothing can alter
  // while it is suspended.
  auto extra = std::exchange(secondaryStreamers_, {});
  auto capture = engines_.captureEngine;
  std::function<void()> stopCapture = [capture] { capture->stopCapture(); };
  co_await onEngines(std::move(stopCapture));
  capture->setAudioReceiver(nullptr);
  if (audioPipeline_) audioPipeline_->deactivate();
  // stopSecondary swallows failures, so one streamer that fails to stop does not keep the rest, or
  // the main encoder, from being stopped.
  for (auto& [id, streamer] : extra) co_await stopSecondary(streamer);
  auto encoder = engines_.encoderPipeline;
  std::function<void()> stopEncoding = [encoder] { encoder->stopEncoding(); };
  co_await onEngines(std::move(stopEncoding));
}

void StreamPipeline::forceKeyframes() {
  engines_.encoderPipeline->forceKeyframe();
  for (auto& [id, streamer] : secondaryStreamers_) streamer->forceKeyframe();
}

// Returns null when no factory was supplied, so the caller must check before starting the
// streamer.
std::shared_ptr<SecondaryDisplayStreamer> StreamPipeline::makeSecondaryStreamer(
    std::uint8_t wireDisplayID, const std::string& displayID) {
  if (!engines_.makeSecondaryStreamer) return nullptr;
  return engines_.makeSecondaryStreamer(wireDisplayID, displayID);
}

// Exceptions are not caught here, in contrast to stopSecondary, so the caller learns that the
// extra display did not start. The closure shares ownership of the streamer until the work is
// done.
asio::awaitable<void> StreamPipeline::startSecondary(
    std::shared_ptr<SecondaryDisplayStreamer> streamer, DisplayDescriptor display,
    StreamQualityPreset preset, EncodedFrameCodec codec, StreamDynamicRange range) {
  std::function<void()> work = [streamer, display, preset, codec, range] {
    streamer->start(display, preset, codec, range);
  };
  co_await onEngines(std::move(work));
}

asio::awaitable<void> StreamPipeline::stopSecondary(
    std::shared_ptr<SecondaryDisplayStreamer> streamer) {
  std::function<void()> work = [streamer] { streamer->stop(); };
  try {
    co_await onEngines(std::move(work));
  } catch (const std::exception& e) {
    logger_.error("Secondary display stop failed: %s", e.what());
  }
}

}  // namespace norvane
