/*
 * Drives one codec session at a time through configure, start, encode and stop, and turns its
 * packets into numbered frames for a weakly held receiver. encodeFrame stores a frame's times in
 * pending_ under its tick value and submits it; handleOutput finds that entry again by the
 * packet's pts. mutex_ guards the shared state but is released before frames are submitted and
 * before the receiver or the handlers run, because outputs come back through handleOutput, which
 * takes it again.
 */
#include "encode_engine/libav_video_encoder.h"

#include <chrono>

#include "encode_engine/libav_codec_session.h"
#include "encode_engine/nal_units.h"

namespace norvane {

namespace {
constexpr MediaTime kDefaultDuration = MediaTime::of(1, 30);
// Every this many failed outputs in a row the next frame is forced to be a keyframe.
constexpr int kErrorsBeforeForcedKeyframe = 5;
constexpr std::int64_t kCodecTimescale = 90000;

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Converts to 90 kHz ticks: 61/30 s is 2 whole seconds and 1/30, so 180000 + 3000 = 183000. An
// invalid time gives 0, which encodeFrame then lifts above the last tick.
std::int64_t toTicks(const MediaTime& t) {
  if (!t.isValid()) return 0;
  // Whole seconds and the remainder apart, so large values cannot overflow.
  const std::int64_t seconds = t.value / t.timescale, rest = t.value % t.timescale;
  return seconds * kCodecTimescale + rest * kCodecTimescale / t.timescale;
}
}  // namespace

LibavVideoEncoder::LibavVideoEncoder(std::shared_ptr<CodecSessionFactory> factory)
    : factory_(factory ? std::move(factory) : std::make_shared<LibavCodecSessionFactory>()) {}

LibavVideoEncoder::~LibavVideoEncoder() = default;

bool LibavVideoEncoder::isEncoding() const {
  std::lock_guard lock(mutex_);
  return state_ == EncoderState::encoding;
}

EncoderState LibavVideoEncoder::encoderState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

EncoderDiagnostics LibavVideoEncoder::encoderDiagnostics() const {
  std::lock_guard lock(mutex_);
  return diagnostics_;
}

std::optional<EncoderConfiguration> LibavVideoEncoder::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

std::string LibavVideoEncoder::encoderName() const {
  std::lock_guard lock(mutex_);
  return session_ ? session_->encoderName() : std::string();
}

void LibavVideoEncoder::configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                                  EncodedFrameCodec codec) {
  configure(display, preset, codec, StreamDynamicRange::sdr);
}

void LibavVideoEncoder::reconfigure(const DisplayDescriptor& display, StreamQualityPreset preset,
                                    EncodedFrameCodec codec) {
  reconfigure(display, preset, codec, StreamDynamicRange::sdr);
}

// Only an HEVC failure earns a second attempt, with H.264 and the same dynamic range. When no
// attempt is left the state becomes failed and the error goes on to the caller.
void LibavVideoEncoder::configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                                  EncodedFrameCodec codec, StreamDynamicRange dynamicRange) {
  auto configuration = EncoderConfiguration::forDisplay(display, preset, codec, dynamicRange);
  try {
    buildSession(configuration);
  } catch (const EncoderError& error) {
    if (codec != EncodedFrameCodec::hevc) {
      transition(EncoderState::failed);
      throw;
    }
    logger_.error("HEVC encoder unavailable (%s); falling back to H.264", error.what());
    configuration =
        EncoderConfiguration::forDisplay(display, preset, EncodedFrameCodec::h264, dynamicRange);
    try {
      buildSession(configuration);
    } catch (const EncoderError&) {
      transition(EncoderState::failed);
      throw;
    }
  }
  std::string encoder;
  EncoderConfiguration built;
  {
    std::lock_guard lock(mutex_);
    // Read back from configuration_, since buildSession stores the even size there while the local
    // configuration may still be odd.
    built = *configuration_;
    diagnostics_.configuredCodec = built.codec;
    diagnostics_.configuredWidth = built.width;
    diagnostics_.configuredHeight = built.height;
    diagnostics_.configuredBitrate = built.averageBitrate;
    ++diagnostics_.reconfigureCount;
    if (session_) encoder = session_->encoderName();
  }
  transition(EncoderState::configured);
  logger_.info("Configured %s", built.summaryDescription().c_str());
  logger_.info("Codec library encoder: %s", encoder.c_str());
}

void LibavVideoEncoder::reconfigure(const DisplayDescriptor& display, StreamQualityPreset preset,
                                    EncodedFrameCodec codec, StreamDynamicRange dynamicRange) {
  // Stopping first drains the old session, so its last frames go out under the old configuration.
  // The state ends at configured, so startEncoding has to be called again.
  stopEncoding();
  configure(display, preset, codec, dynamicRange);
}

void LibavVideoEncoder::buildSession(const EncoderConfiguration& requested) {
  std::shared_ptr<CodecSession> old;
  EncoderConfiguration configuration = requested;
  // 4:2:0 needs even sides: an odd preset size is encoded (and announced) at the even size below.
  configuration.width &= ~1;
  configuration.height &= ~1;
  {
    std::lock_guard lock(mutex_);
    old = std::move(session_);
    session_.reset();
  }
  // The old session is let go before the factory opens the next, and outside the lock because
  // closing a codec can take time. Its delayed packets are not drained here; reconfigure does that
  // through stopEncoding.
  old.reset();
  {
    std::lock_guard lock(mutex_);
    configuration_ = configuration;
  }
  auto result = factory_->create(configuration);
  if (!result.session) {
    logger_.error("Encoder session failed for %s: %s", configuration.summaryDescription().c_str(),
                  result.reason.c_str());
    throw EncoderError::sessionCreationFailed(result.status, result.reason);
  }
  std::shared_ptr<CodecSession> session = std::move(result.session);
  std::optional<int> bitrate;
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    bitrate = lastRequestedBitrate_;
    pending_.clear();
  }
  if (bitrate && *bitrate >= 1) session->setAverageBitrate(*bitrate);
}

void LibavVideoEncoder::startEncoding() {
  {
    std::lock_guard lock(mutex_);
    // A start is accepted from configured alone: stopEncoding leaves the state idle and gives up
    // the session, so configure must run again first.
    if (state_ != EncoderState::configured) throw EncoderError::notConfigured();
    sequenceNumber_ = 0;
    shouldForceNextFrameKeyframe_ = true;
  }
  transition(EncoderState::encoding);
  logger_.info("Encoding started");
  requestKeyframeFrame();
}

void LibavVideoEncoder::stopEncoding() {
  std::shared_ptr<CodecSession> session;
  {
    std::lock_guard lock(mutex_);
    // Taking the session out first makes encodeFrame refuse new frames while the codec drains. The
    // drained packets still reach the receiver, before listeners see idle.
    session = std::move(session_);
    session_.reset();
  }
  if (session) {
    session->completeFrames(
        [this](int status, const CodecPacket* packet) { handleOutput(status, packet); }, true);
    session.reset();
  }
  transition(EncoderState::idle);
  logger_.info("Encoding stopped");
}

void LibavVideoEncoder::flush() {
  std::shared_ptr<CodecSession> session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  if (session)
    session->completeFrames(
        [this](int status, const CodecPacket* packet) { handleOutput(status, packet); }, false);
}

void LibavVideoEncoder::setEncodedFrameReceiver(
    const std::shared_ptr<EncodedFrameReceiver>& receiver) {
  std::lock_guard lock(mutex_);
  receiver_ = receiver;
}

Broadcaster<EncoderState>::Subscription LibavVideoEncoder::stateChanges() {
  // Registered and seeded under the lock, so no transition can slip in between.
  std::lock_guard lock(mutex_);
  return states_.subscribeWith(state_);
}

void LibavVideoEncoder::forceKeyframe() {
  {
    std::lock_guard lock(mutex_);
    // The flag stays set until the next encodeFrame takes it, so several requests in between cost
    // one keyframe.
    shouldForceNextFrameKeyframe_ = true;
  }
  requestKeyframeFrame();
}

void LibavVideoEncoder::setKeyframeRequestHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  keyframeRequestHandler_ = std::move(handler);
}

void LibavVideoEncoder::requestKeyframeFrame() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = keyframeRequestHandler_;
  }
  // Called on a copy without the lock: a handler that enters the encoder again would otherwise
  // deadlock.
  if (handler) handler();
}

void LibavVideoEncoder::setBitrate(int bitsPerSecond) {
  if (bitsPerSecond < 1) return;
  std::shared_ptr<CodecSession> session;
  {
    std::lock_guard lock(mutex_);
    // Remembered even without a session, so that buildSession applies it to the next one in place
    // of the preset's rate.
    lastRequestedBitrate_ = bitsPerSecond;
    session = session_;
  }
  if (!session) return;
  session->setAverageBitrate(bitsPerSecond);
  std::lock_guard lock(mutex_);
  diagnostics_.configuredBitrate = bitsPerSecond;
}

void LibavVideoEncoder::transition(EncoderState state) {
  // Sent under the lock so every listener sees the transitions in one order; send never blocks.
  std::lock_guard lock(mutex_);
  state_ = state;
  states_.send(state);
}

void LibavVideoEncoder::encodeFrame(const CapturedFrame& frame) {
  std::shared_ptr<CodecSession> session;
  {
    std::lock_guard lock(mutex_);
    if (state_ != EncoderState::encoding || !session_) throw EncoderError::notEncoding();
    session = session_;
  }
  // Checked before any state changes, so a frame without an image uses up neither a tick nor a
  // waiting keyframe request.
  if (!frame || !frame->hasImage()) throw EncoderError::noImageBuffer();
  bool force;
  std::int64_t ticks;
  {
    std::lock_guard lock(mutex_);
    force = std::exchange(shouldForceNextFrameKeyframe_, false);
    // The codec needs strictly rising time stamps; capture clocks can repeat a value.
    ticks = std::max(toTicks(frame->presentationTimestamp), lastTicks_ + 1);
    // With the last tick at 3000, a capture time that converts to 3000 again is sent as 3001; the
    // original time stays in pending_ and is what the receiver gets.
    lastTicks_ = ticks;
    EncodedFrameTiming timing;
    timing.captureStartNanos = frame->captureStartNanos;
    timing.grabEndNanos = frame->grabEndNanos;
    timing.captureEndNanos = frame->captureEndNanos;
    timing.encodeStartNanos = steadyNanos();
    pending_.push_back({ticks, frame->presentationTimestamp,
                        frame->duration.isValid() ? frame->duration : kDefaultDuration, timing});
  }
  // The entry must be in pending_ by now, since submit may call handleOutput before it returns.
  const int status = session->submit(
      frame, force, ticks, [this](int s, const CodecPacket* packet) { handleOutput(s, packet); });
  if (status != 0) {
    std::lock_guard lock(mutex_);
    ++diagnostics_.encodeErrors;
    // A refused frame yields no packet, so its entry is taken back; the tick comparison protects
    // an entry that belongs to another frame.
    if (!pending_.empty() && pending_.back().ticks == ticks) pending_.pop_back();
    throw EncoderError::vtError(status);
  }
}

void LibavVideoEncoder::handleOutput(int status, const CodecPacket* packet) {
  if (status != 0 || !packet) {
    std::lock_guard lock(mutex_);
    ++diagnostics_.encodeErrors;
    // Counts failures in a row reported by the session; a delivered frame resets it, and frames
    // refused by submit do not count here. The fifth sets the keyframe flag and starts the count
    // again.
    if (++consecutiveEncodeErrors_ >= kErrorsBeforeForcedKeyframe) {
      consecutiveEncodeErrors_ = 0;
      shouldForceNextFrameKeyframe_ = true;
    }
    return;
  }
  std::optional<EncoderConfiguration> configuration;
  std::shared_ptr<CodecSession> session;
  Pending timing{packet->pts, MediaTime::invalid(), kDefaultDuration, {}};
  {
    std::lock_guard lock(mutex_);
    configuration = configuration_;
    session = session_;
    // With B-frames off, packets come in input order, so older entries belong to frames that gave
    // no packet and are dropped. With 3000, 6000 and 9000 pending, a packet at 6000 discards the
    // first, uses the second and leaves the third. Without a match the frame goes out with an
    // invalid time.
    while (!pending_.empty() && pending_.front().ticks <= packet->pts) {
      if (pending_.front().ticks == packet->pts) timing = pending_.front();
      pending_.pop_front();
    }
  }
  if (!configuration || !packet->data || packet->size == 0) return;
  auto converted = nal::convertAnnexB(configuration->codec, {packet->data, packet->size});
  // Packets without usable data end here, before a sequence number is taken, so the numbers of
  // finished frames stay consecutive.
  if (converted.lengthPrefixed.empty()) return;

  EncodedFrame frame;
  frame.codec = configuration->codec;
  frame.data = std::move(converted.lengthPrefixed);
  frame.isKeyframe = packet->isKeyframe;
  frame.presentationTimestamp = timing.presentationTimestamp;
  frame.duration = timing.duration.isValid() ? timing.duration : kDefaultDuration;
  frame.width = configuration->width;
  frame.height = configuration->height;
  frame.dynamicRange = configuration->dynamicRange;
  if (frame.isKeyframe) {
    // In-band sets first; encoders that keep them in a global header give them from there.
    if (converted.parameterSets.empty() && session)
      converted.parameterSets = session->globalParameterSets();
    if (!converted.parameterSets.empty()) frame.parameterSets = std::move(converted.parameterSets);
  }
  std::shared_ptr<EncodedFrameReceiver> receiver;
  std::function<void(const EncodedFrameTiming&)> observer;
  {
    std::lock_guard lock(mutex_);
    observer = timingObserver_;
    frame.sequenceNumber = sequenceNumber_++;
    ++diagnostics_.encodedFrames;
    if (frame.isKeyframe) ++diagnostics_.keyframes;
    diagnostics_.lastEncodeTimestamp = Date::now();
    consecutiveEncodeErrors_ = 0;
    // Yields null when the receiver is gone, and the frame is still counted; otherwise this
    // reference keeps it alive through didEncode.
    receiver = receiver_.lock();
  }
  timing.timing.sequenceNumber = frame.sequenceNumber;
  // Taken after the conversion to length-prefixed units, so the measured encode time includes that
  // work.
  timing.timing.encodeEndNanos = steadyNanos();
  timing.timing.bytes = frame.data.size() + (frame.parameterSets ? frame.parameterSets->size() : 0);
  if (receiver) receiver->didEncode(frame);
  if (observer) observer(timing.timing);
}

void LibavVideoEncoder::setTimingObserver(std::function<void(const EncodedFrameTiming&)> observer) {
  std::lock_guard lock(mutex_);
  timingObserver_ = std::move(observer);
}

bool VideoEncoderCapabilities::supportsHardwareHEVCEncode() {
  // A function-local static is initialised once even when threads race; later calls just read the
  // result.
  static const bool supported = libavHardwareEncoderOpens(EncodedFrameCodec::hevc);
  return supported;
}

}  // namespace norvane
