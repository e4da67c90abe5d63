#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture_engine/audio_sample_buffer.h"
#include "capture_engine/capture_engine_protocol.h"
#include "host_app/audio/aac_audio_encoder.h"
#include "host_app/audio/session_audio_pipeline.h"
#include "shared_protocol/opus_audio_codec.h"
#include "transport/data_channel_envelope.h"

namespace norvane {

// Turns the primary capture engine's system audio into "audioFrame" envelopes for the session's
// client: 20 ms Opus packets when the client takes Opus (AAC-LC when the format is not one Opus
// takes), otherwise at most one AAC access unit per buffer. Operations run one at a time (the
// object serialises itself); failures drop the buffer or packet silently, and nothing is logged.
class HostAudioCapturePipeline final : public SessionAudioPipeline {
 public:
  // Seconds on the media clock.
  using MediaClock = std::function<double()>;

  // The steady clock the capture engine stamps video frames and audio buffers with, in seconds.
  static double steadyMediaTime();

  explicit HostAudioCapturePipeline(MediaClock clock = steadyMediaTime);

  // Starts a session: numbering from 0, a new time base for unstamped buffers, encoders made
  // afresh for the next buffer.
  void activate(const Uuid& sessionID, bool preferOpus, SendEnvelope send) override;
  // Ends the session; the counter, the time base and the Opus preference stay as they were.
  void deactivate() override;

  void didCaptureAudioBuffer(const std::shared_ptr<const AudioSampleBuffer>& buffer) override;

  // What the pipeline works with now (status displays and tests).
  bool isActive() const;
  std::uint64_t nextFrameID() const;
  // "<sample rate with its fraction>_<channels>" of the current Opus encoder; empty for none.
  std::string opusFormatKey() const;
  // The current AAC encoder's bit rate.
  std::optional<std::int64_t> aacBitRate() const;

 private:
  std::optional<std::vector<Bytes>> encodeToOpus(const AudioSampleBuffer& buffer, double sampleRate,
                                                 std::uint32_t channelCount);
  std::optional<Bytes> encodeToAAC(const AudioSampleBuffer& buffer, double sampleRate,
                                   std::uint32_t channelCount);
  void send(Bytes packet, double sampleTime, double sampleRate, std::uint32_t channelCount,
            const char* codec);

  mutable std::mutex mutex_;
  MediaClock clock_;
  std::optional<Uuid> sessionID_;
  SendEnvelope sendEnvelope_;
  std::uint64_t frameCounter_ = 0;
  double sessionStartTime_ = 0;
  std::unique_ptr<AacAudioEncoder> encoder_;
  std::optional<AudioStreamDescription> encoderInputFormat_;
  bool preferOpus_ = false;
  std::unique_ptr<OpusAudioEncoder> opusEncoder_;
  std::string opusFormatKey_;
};

}  // namespace norvane
