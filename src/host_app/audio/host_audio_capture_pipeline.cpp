/*
 * Encodes captured audio buffers and sends each resulting packet as an envelope while a session is
 * active. didCaptureAudioBuffer settles the time and format, tries Opus if the session prefers it,
 * falls back to AAC when there is no Opus encoder for the format, and passes the packets to send,
 * which numbers them. Encoders are built when a buffer first needs them and replaced when its
 * format changes. The public methods that touch session state take mutex_, and the private ones
 * rely on the caller holding it.
 */
#include "host_app/audio/host_audio_capture_pipeline.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace norvane {

namespace {

// The buffer's first `sampleCount` frames; nothing when the buffer holds fewer samples than it
// claims or the format is unusable.
std::optional<std::span<const float>> interleavedPCM(const AudioSampleBuffer& buffer,
                                                     double sampleRate,
                                                     std::uint32_t channelCount) {
  // Written as a negation so that a NaN rate is refused too.
  if (!(sampleRate > 0) || channelCount < 1 || buffer.sampleCount < 1) return std::nullopt;
  const auto frames = static_cast<std::uint64_t>(buffer.sampleCount);
  // Dividing avoids the overflow that multiplying a huge claimed count could cause. For 960 stereo
  // frames, 1920 samples pass, while 1919 give 959 and are refused.
  if (frames > buffer.samples.size() / channelCount) return std::nullopt;
  return std::span<const float>(buffer.samples.data(),
                                static_cast<std::size_t>(frames) * channelCount);
}

// 48000 Hz stereo gives "48000.0_2".
std::string formatKey(double sampleRate, std::uint32_t channelCount) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, sampleRate);
  std::string key(text, written.ptr);
  if (key.find_first_of(".en") == std::string::npos)
    key += ".0";  // integral, not "1e+20", "inf" or "nan"
  return key + "_" + std::to_string(channelCount);
}

// A rate libavcodec and libopus can be given: whole and within an int.
std::optional<int> integralRate(double sampleRate) {
  // The range is checked before the cast below, because converting an out-of-range double to int
  // is undefined. 44100.5 passes here and fails the whole-number test.
  if (!std::isfinite(sampleRate) || sampleRate < 1 || sampleRate > 2147483647.0)
    return std::nullopt;
  if (std::trunc(sampleRate) != sampleRate) return std::nullopt;
  return static_cast<int>(sampleRate);
}

}  // namespace

double HostAudioCapturePipeline::steadyMediaTime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HostAudioCapturePipeline::HostAudioCapturePipeline(MediaClock clock) : clock_(std::move(clock)) {}

void HostAudioCapturePipeline::activate(const Uuid& sessionID, bool preferOpus, SendEnvelope send) {
  std::lock_guard lock(mutex_);
  sessionID_ = sessionID;
  sendEnvelope_ = std::move(send);
  preferOpus_ = preferOpus;
  frameCounter_ = 0;
  sessionStartTime_ = clock_();
  // Dropping the encoders also drops samples still queued in them, so audio from an earlier
  // session cannot reach this one.
  encoder_.reset();
  encoderInputFormat_.reset();
  opusEncoder_.reset();
  opusFormatKey_.clear();
}

void HostAudioCapturePipeline::deactivate() {
  std::lock_guard lock(mutex_);
  sessionID_.reset();
  sendEnvelope_ = nullptr;
  encoder_.reset();
  encoderInputFormat_.reset();
  opusEncoder_.reset();
  opusFormatKey_.clear();
}

bool HostAudioCapturePipeline::isActive() const {
  std::lock_guard lock(mutex_);
  return sessionID_.has_value() && sendEnvelope_ != nullptr;
}

std::uint64_t HostAudioCapturePipeline::nextFrameID() const {
  std::lock_guard lock(mutex_);
  return frameCounter_;
}

std::string HostAudioCapturePipeline::opusFormatKey() const {
  std::lock_guard lock(mutex_);
  return opusFormatKey_;
}

std::optional<std::int64_t> HostAudioCapturePipeline::aacBitRate() const {
  std::lock_guard lock(mutex_);
  if (!encoder_) return std::nullopt;
  return encoder_->bitRate();
}

void HostAudioCapturePipeline::didCaptureAudioBuffer(
    const std::shared_ptr<const AudioSampleBuffer>& buffer) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock that the sending runs under, so the session cannot end between
  // this test and the last packet of the buffer.
  if (!sessionID_ || !sendEnvelope_ || !buffer) return;
  const auto& stamp = buffer->presentationTimestamp;
  // An unusable stamp (no time scale) counts as none, rather than a time that cannot be sent.
  const double sampleTime = stamp.isValid() ? stamp.seconds() : clock_() - sessionStartTime_;
  if (!buffer->format) return;
  const double sampleRate = buffer->format->sampleRate;
  const std::uint32_t channelCount = buffer->format->channelsPerFrame;

  if (preferOpus_) {
    // An empty list still counts as handled and ends here; only a missing result moves on to AAC.
    // Packets from one buffer all carry the same sampleTime and differ in their ids.
    if (auto packets = encodeToOpus(*buffer, sampleRate, channelCount)) {
      for (auto& packet : *packets)
        send(std::move(packet), sampleTime, sampleRate, channelCount, "opus");
      return;
    }
  }
  if (auto unit = encodeToAAC(*buffer, sampleRate, channelCount))
    send(std::move(*unit), sampleTime, sampleRate, channelCount, "aac");
}

std::optional<std::vector<Bytes>> HostAudioCapturePipeline::encodeToOpus(
    const AudioSampleBuffer& buffer, double sampleRate, std::uint32_t channelCount) {
  auto key = formatKey(sampleRate, channelCount);
  if (key != opusFormatKey_) {
    opusFormatKey_ = std::move(key);
    // Made once per format: an unsupported one stays without an encoder until the format changes.
    const bool representable = std::isfinite(sampleRate) && std::abs(sampleRate) < 9.0e18;
    // The 9.0e18 bound lies just under the int64 maximum of about 9.22e18, so the cast only sees
    // values it can hold.
    opusEncoder_ = representable ? OpusAudioEncoder::create(static_cast<std::int64_t>(sampleRate),
                                                            channelCount, 0)
                                 : nullptr;
  }
  if (!opusEncoder_) return std::nullopt;
  const auto samples = interleavedPCM(buffer, sampleRate, channelCount);
  // An empty list, not nullopt: the format has an Opus encoder and only this buffer is unusable,
  // so it must not switch to AAC.
  if (!samples) return std::vector<Bytes>{};
  return opusEncoder_->encode(*samples);
}

std::optional<Bytes> HostAudioCapturePipeline::encodeToAAC(const AudioSampleBuffer& buffer,
                                                           double sampleRate,
                                                           std::uint32_t channelCount) {
  // Tested before the encoder is touched, so an empty buffer cannot replace a working encoder and
  // lose its queued samples.
  if (buffer.sampleCount < 1 || !(sampleRate > 0) || channelCount < 1) return std::nullopt;
  const auto rate = integralRate(sampleRate);
  if (!rate) return std::nullopt;
  const AudioStreamDescription format{sampleRate, channelCount};
  if (!encoder_ || encoderInputFormat_ != format) {
    auto made = AacAudioEncoder::create(*rate, static_cast<int>(channelCount));
    // The previous encoder and its format stay in place, so buffers in the old format can carry on
    // with it. Unlike the Opus path, a refused format is tried again on the next buffer.
    if (!made) return std::nullopt;
    encoder_ = std::move(made);
    encoderInputFormat_ = format;
  }
  const auto samples = interleavedPCM(buffer, sampleRate, channelCount);
  if (!samples) return std::nullopt;
  return encoder_->encode(*samples);
}

// Needs mutex_ held and sessionID_ and sendEnvelope_ set, as didCaptureAudioBuffer ensures.
void HostAudioCapturePipeline::send(Bytes packet, double sampleTime, double sampleRate,
                                    std::uint32_t channelCount, const char* codec) {
  // The counter moves first: a packet whose envelope cannot be built still uses up its id.
  const AudioFrameMessage message(frameCounter_++, sampleTime, std::move(packet), sampleRate,
                                  channelCount, codec);
  DataChannelEnvelope envelope;
  try {
    envelope = DataChannelEnvelope::audioFrame(message, *sessionID_);
  } catch (const std::exception&) {
    return;
  }
  try {
    // Runs with mutex_ held, and that mutex is not recursive: the callback must not call back into
    // this pipeline's locking methods, and a slow one delays activate and deactivate.
    sendEnvelope_(envelope);
  } catch (...) {
    // A failed send loses this packet only.
  }
}

}  // namespace norvane
