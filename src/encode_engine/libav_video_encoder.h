#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture_engine/video_frame.h"
#include "encode_engine/codec_session.h"
#include "encode_engine/encoder_configuration.h"
#include "encode_engine/encoder_pipeline.h"
#include "logging/logger.h"

namespace norvane {

// Per-frame stamps (steady-clock nanoseconds) of one delivered frame, for diagnostics and
// benchmarks.
struct EncodedFrameTiming {
  std::uint64_t sequenceNumber = 0;
  std::int64_t captureStartNanos = 0;
  std::int64_t grabEndNanos = 0;
  std::int64_t captureEndNanos = 0;
  std::int64_t encodeStartNanos = 0;
  std::int64_t encodeEndNanos = 0;
  std::size_t bytes = 0;
};

// The host's video encoder over libavcodec: one compression session at a time, built from a
// display, preset, codec and dynamic range; HEVC falls back to H.264 when no HEVC session opens.
// Frames come in from one thread (the capture bridge's queue); outputs are delivered on that
// thread as they leave the codec.
class LibavVideoEncoder final : public EncoderPipelineProtocol {
 public:
  explicit LibavVideoEncoder(std::shared_ptr<CodecSessionFactory> factory = nullptr);
  ~LibavVideoEncoder() override;

  bool isEncoding() const override;
  EncoderState encoderState() const override;
  EncoderDiagnostics encoderDiagnostics() const override;

  void configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                 EncodedFrameCodec codec) override;
  void reconfigure(const DisplayDescriptor& display, StreamQualityPreset preset,
                   EncodedFrameCodec codec) override;
  void configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                 EncodedFrameCodec codec, StreamDynamicRange dynamicRange) override;
  void reconfigure(const DisplayDescriptor& display, StreamQualityPreset preset,
                   EncodedFrameCodec codec, StreamDynamicRange dynamicRange) override;
  void startEncoding() override;
  void flush() override;
  void stopEncoding() override;
  void setEncodedFrameReceiver(const std::shared_ptr<EncodedFrameReceiver>& receiver) override;
  Broadcaster<EncoderState>::Subscription stateChanges() override;
  void forceKeyframe() override;
  void setBitrate(int bitsPerSecond) override;

  // Submits one captured frame (throws EncoderError).
  void encodeFrame(const CapturedFrame& frame);

  // Called on every keyframe request (forceKeyframe, start) so that capture produces a frame
  // even while the screen is still.
  void setKeyframeRequestHandler(std::function<void()> handler);

  // Called after each delivered frame with its stamps, on the delivering thread.
  void setTimingObserver(std::function<void(const EncodedFrameTiming&)> observer);

  std::optional<EncoderConfiguration> configuration() const;
  // The codec library's encoder of the live session ("libx264", …), empty without a session.
  std::string encoderName() const;

 private:
  struct Pending {
    std::int64_t ticks;
    MediaTime presentationTimestamp;
    MediaTime duration;
    EncodedFrameTiming timing;
  };

  void buildSession(const EncoderConfiguration& configuration);
  void transition(EncoderState state);
  void handleOutput(int status, const CodecPacket* packet);
  void requestKeyframeFrame();

  std::shared_ptr<CodecSessionFactory> factory_;
  mutable std::mutex mutex_;
  EncoderState state_ = EncoderState::idle;
  EncoderDiagnostics diagnostics_;
  std::shared_ptr<CodecSession> session_;
  std::optional<EncoderConfiguration> configuration_;
  std::weak_ptr<EncodedFrameReceiver> receiver_;
  std::uint64_t sequenceNumber_ = 0;
  std::optional<int> lastRequestedBitrate_;
  bool shouldForceNextFrameKeyframe_ = false;
  int consecutiveEncodeErrors_ = 0;
  std::int64_t lastTicks_ = 0;
  std::deque<Pending> pending_;
  std::function<void()> keyframeRequestHandler_;
  std::function<void(const EncodedFrameTiming&)> timingObserver_;
  Broadcaster<EncoderState> states_{kStateStreamCapacity};
  Logger logger_{"com.quellbrook.host", "VideoEncoder"};
};

}  // namespace norvane
