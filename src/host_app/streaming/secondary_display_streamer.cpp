/*
 * Runs an extra display from capture to encoder to peer session. The capture engine feeds a bridge
 * made for this encoder, the encoder hands its frames to the tagging receiver, and the receiver
 * sends them with the display's wire identifier. A keyframe request travels the other way, from
 * the receiver back to the encoder. start() wires the chain from the sending end backwards and
 * stop() takes it down from the capture end.
 */
#include "host_app/streaming/secondary_display_streamer.h"

#include "host_app/streaming/encoder_to_transport_bridge.h"
#include "transport/webrtc_session_error.h"

namespace norvane {

TaggingEncodedFrameReceiver::TaggingEncodedFrameReceiver(
    std::uint8_t wireDisplayID, std::shared_ptr<WebRTCSessionManaging> manager,
    std::function<void()> requestKeyframe)
    : wireDisplayID_(wireDisplayID),
      manager_(std::move(manager)),
      requestKeyframe_(std::move(requestKeyframe)) {}

void TaggingEncodedFrameReceiver::didEncode(const EncodedFrame& frame) {
  // Cleared before the send, so that if this keyframe is itself refused for want of a keyframe,
  // another request can go out.
  if (frame.isKeyframe) keyframeRequested_ = false;
  try {
    manager_->sendVideoFrame(makeVideoFrameData(frame, wireDisplayID_));
  } catch (const WebRTCSessionError& e) {
    // The exchange is the last condition, so the flag is set only when a request really follows.
    // The first refused delta frame finds false and asks; later ones find true and stay silent
    // until a keyframe arrives.
    if (e.errorDescription() == videoAwaitingKeyframeDescription && requestKeyframe_ &&
        !keyframeRequested_.exchange(true)) {
      requestKeyframe_();
    }
  } catch (const std::exception&) {
    // Lost, like any frame the transport cannot take.
  }
}

// The receiver's initialiser reads encoder_, so encoder_ must stay declared before receiver_ in
// the class. The callback holds the encoder weakly and does nothing once the encoder is gone.
SecondaryDisplayStreamer::SecondaryDisplayStreamer(
    std::uint8_t wireDisplayID, std::string displayID,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<CaptureEngineProtocol> capture,
    std::shared_ptr<EncoderPipelineProtocol> encoder, CaptureBridgeFactory makeCaptureBridge)
    : wireDisplayID_(wireDisplayID),
      displayID_(std::move(displayID)),
      capture_(std::move(capture)),
      encoder_(std::move(encoder)),
      makeCaptureBridge_(std::move(makeCaptureBridge)),
      receiver_(std::make_shared<TaggingEncodedFrameReceiver>(
          wireDisplayID_, std::move(webRTCSessionManager),
          [weakEncoder = std::weak_ptr<EncoderPipelineProtocol>(encoder_)] {
            if (auto strong = weakEncoder.lock()) strong->forceKeyframe();
          })) {}

void SecondaryDisplayStreamer::start(const DisplayDescriptor& display, StreamQualityPreset preset,
                                     EncodedFrameCodec codec, StreamDynamicRange dynamicRange) {
  encoder_->setEncodedFrameReceiver(receiver_);
  encoder_->configure(display, preset, codec, dynamicRange);
  encoder_->startEncoding();
  captureBridge_ = makeCaptureBridge_(encoder_);
  // Set before the capture starts, so the first captured frame already has a receiver.
  capture_->setFrameReceiver(captureBridge_);
  // Extra displays never capture above the preset's resolution, whatever the codec.
  capture_->startCapture(display.id, preset, false, dynamicRange);
  encoder_->forceKeyframe();
  logger_.info("Secondary display %s streaming as wireID %hhu (%s)", displayID_.c_str(),
               wireDisplayID_, dynamicRange == StreamDynamicRange::hdr10 ? "HDR10" : "SDR");
}

void SecondaryDisplayStreamer::stop() {
  // The source stops first, so that no new pictures are fed to an encoder that is being shut down.
  // The capture bridge is released last, after the capture engine has let go of it.
  capture_->stopCapture();
  capture_->setFrameReceiver(nullptr);
  encoder_->stopEncoding();
  encoder_->setEncodedFrameReceiver(nullptr);
  captureBridge_.reset();
}

}  // namespace norvane
