#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "encode_engine/encoded_frame.h"
#include "logging/logger.h"
#include "transport/video_frame_source.h"

namespace norvane {

// The transport's form of an encoded frame, stamped with the display's one-byte wire identifier
// (0 for the primary display). The duration is not carried.
VideoFrameData makeVideoFrameData(const EncodedFrame& frame, std::uint8_t displayID);

// The primary encoder's frame receiver and the peer session's video source: while active, every
// encoded frame is fanned out to the subscribers of videoFrames(). Each subscriber keeps at most
// the newest 8 frames, so a slow subscriber never blocks the encoder's thread.
class EncoderToTransportBridge : public EncodedFrameReceiver, public VideoFrameProducer {
 public:
  static constexpr std::size_t subscriberBufferFrames = 8;

  explicit EncoderToTransportBridge(std::string sourceID);
  ~EncoderToTransportBridge() override;
  EncoderToTransportBridge(const EncoderToTransportBridge&) = delete;
  EncoderToTransportBridge& operator=(const EncoderToTransportBridge&) = delete;

  void activate();
  // Ends every current subscription; a later consumer subscribes again.
  void deactivate();

  std::string sourceID() const override { return sourceID_; }
  bool isActive() const override;
  VideoFrameStream videoFrames() override;
  void didEncode(const EncodedFrame& frame) override;

  // Frames a subscriber's buffer discarded to make room.
  std::uint64_t droppedFrames() const;
  // Frames handed to at least one subscriber.
  std::uint64_t framesSent() const;

 private:
  const std::string sourceID_;
  const Logger logger_{"com.quellbrook.host", "TransportBridge"};
  mutable std::mutex mutex_;
  bool isActive_ = false;
  std::uint64_t droppedFrames_ = 0;
  std::uint64_t framesSent_ = 0;
  bool hasLoggedFirstForward_ = false;
  // Replaced on deactivation: finishing a broadcaster is final, the bridge's subscriptions are not.
  std::shared_ptr<Broadcaster<SharedVideoFrame>> subscribers_;
};

}  // namespace norvane
