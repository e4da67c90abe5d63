#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture_engine/capture_engine_protocol.h"
#include "encode_engine/encoder_pipeline.h"
#include "logging/logger.h"
#include "shared_models/display_models.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// Stamps each encoded frame of an extra display with its wire identifier and sends it straight
// to the peer session; a refused frame is lost. When the session holds the display's delta
// frames back for want of a keyframe (a newly authenticated connection), it asks for one.
class TaggingEncodedFrameReceiver : public EncodedFrameReceiver {
 public:
  TaggingEncodedFrameReceiver(std::uint8_t wireDisplayID,
                              std::shared_ptr<WebRTCSessionManaging> manager,
                              std::function<void()> requestKeyframe = {});

  void didEncode(const EncodedFrame& frame) override;

  std::uint8_t wireDisplayID() const { return wireDisplayID_; }

 private:
  const std::uint8_t wireDisplayID_;
  const std::shared_ptr<WebRTCSessionManaging> manager_;
  const std::function<void()> requestKeyframe_;
  // One request until a keyframe comes through.
  std::atomic<bool> keyframeRequested_{false};
};

// Streams one extra display through a capture engine, an encoder and a capture-to-encoder bridge
// of its own. start() and stop() wait for the engines and so block the caller: run them off the
// main thread.
class SecondaryDisplayStreamer {
 public:
  // Makes the capture engine's frame receiver that feeds `encoder` (the capture-to-encoder bridge).
  using CaptureBridgeFactory = std::function<std::shared_ptr<CaptureFrameReceiver>(
      const std::shared_ptr<EncoderPipelineProtocol>& encoder)>;

  SecondaryDisplayStreamer(std::uint8_t wireDisplayID, std::string displayID,
                           std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                           std::shared_ptr<CaptureEngineProtocol> capture,
                           std::shared_ptr<EncoderPipelineProtocol> encoder,
                           CaptureBridgeFactory makeCaptureBridge);

  // Errors of the encoder's configuration or start and of the capture start reach the caller
  // unchanged; steps already done are not undone (stop() does that). The first frame is a
  // keyframe.
  void start(const DisplayDescriptor& display, StreamQualityPreset preset, EncodedFrameCodec codec,
             StreamDynamicRange dynamicRange);
  // Also after a failed or partial start.
  void stop();
  void forceKeyframe() { encoder_->forceKeyframe(); }

  std::uint8_t wireDisplayID() const { return wireDisplayID_; }
  const std::string& displayID() const { return displayID_; }
  bool hasCaptureBridge() const { return captureBridge_ != nullptr; }

 private:
  const std::uint8_t wireDisplayID_;
  const std::string displayID_;
  const std::shared_ptr<CaptureEngineProtocol> capture_;
  const std::shared_ptr<EncoderPipelineProtocol> encoder_;
  const CaptureBridgeFactory makeCaptureBridge_;
  // The engines hold their receivers weakly; these fields keep them alive.
  const std::shared_ptr<TaggingEncodedFrameReceiver> receiver_;
  std::shared_ptr<CaptureFrameReceiver> captureBridge_;
  const Logger logger_{"com.quellbrook.host", "SecondaryDisplay"};
};

}  // namespace norvane
