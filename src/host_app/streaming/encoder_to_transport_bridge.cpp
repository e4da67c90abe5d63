/*
 * Takes encoded frames from the encoder in didEncode(), copies each one into the transport's frame
 * type and passes it to a broadcaster, from which the streams returned by videoFrames() read.
 * Frames pass only between activate() and deactivate(). The mutex guards the active flag, the
 * counters and the pointer to the current broadcaster; the broadcaster itself is used outside the
 * lock, through a shared pointer copied while it was held.
 */
#include "host_app/streaming/encoder_to_transport_bridge.h"

namespace norvane {

namespace {
std::shared_ptr<Broadcaster<SharedVideoFrame>> makeSubscriberTable() {
  return std::make_shared<Broadcaster<SharedVideoFrame>>(
      EncoderToTransportBridge::subscriberBufferFrames);
}
}  // namespace

VideoFrameData makeVideoFrameData(const EncodedFrame& frame, std::uint8_t displayID) {
  VideoFrameData data;
  // Two-way choice: any codec other than hevc is passed on as h264.
  data.codec = frame.codec == EncodedFrameCodec::hevc ? VideoFrameData::VideoCodec::hevc
                                                      : VideoFrameData::VideoCodec::h264;
  data.data = frame.data;
  data.isKeyframe = frame.isKeyframe;
  data.presentationTimestamp = frame.presentationTimestamp.seconds();
  data.width = frame.width;
  data.height = frame.height;
  data.sequenceNumber = frame.sequenceNumber;
  data.parameterSets = frame.parameterSets;
  data.dynamicRange = frame.dynamicRange;
  data.displayID = displayID;
  return data;
}

EncoderToTransportBridge::EncoderToTransportBridge(std::string sourceID)
    : sourceID_(std::move(sourceID)), subscribers_(makeSubscriberTable()) {}

// Streams already handed out can outlive the bridge, so their broadcaster is told that no more
// frames will come.
EncoderToTransportBridge::~EncoderToTransportBridge() {
  subscribers_->finish();
}

void EncoderToTransportBridge::activate() {
  {
    std::lock_guard lock(mutex_);
    isActive_ = true;
  }
  logger_.info("Transport bridge activated");
}

void EncoderToTransportBridge::deactivate() {
  std::shared_ptr<Broadcaster<SharedVideoFrame>> ended;
  std::uint64_t dropped;
  {
    std::lock_guard lock(mutex_);
    isActive_ = false;
    // The flag and the broadcaster change under one lock. A didEncode() that locks later sees the
    // bridge inactive, while one that locked earlier still holds the old broadcaster and cannot
    // put its frame into the new one. A consumer that subscribes after this point joins the new
    // broadcaster and gets frames once activate() is called again.
    ended = std::exchange(subscribers_, makeSubscriberTable());
    dropped = droppedFrames_;
  }
  // Subscribers still take what was queued, then their iteration ends.
  ended->finish();
  logger_.info("Transport bridge deactivated (dropped %llu frames total)",
               static_cast<unsigned long long>(dropped));
}

bool EncoderToTransportBridge::isActive() const {
  std::lock_guard lock(mutex_);
  return isActive_;
}

std::uint64_t EncoderToTransportBridge::droppedFrames() const {
  std::lock_guard lock(mutex_);
  return droppedFrames_;
}

std::uint64_t EncoderToTransportBridge::framesSent() const {
  std::lock_guard lock(mutex_);
  return framesSent_;
}

VideoFrameStream EncoderToTransportBridge::videoFrames() {
  std::shared_ptr<Broadcaster<SharedVideoFrame>> table;
  {
    std::lock_guard lock(mutex_);
    table = subscribers_;
  }
  return table->subscribe();
}

void EncoderToTransportBridge::didEncode(const EncodedFrame& frame) {
  std::shared_ptr<Broadcaster<SharedVideoFrame>> table;
  {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    table = subscribers_;
  }
  // Checked before the frame is converted, so without a consumer no shared copy is built and
  // neither counter moves.
  if (table->subscriberCount() == 0) {
    logger_.debug("Bridge active but no consumer attached — frame discarded (seq=%llu)",
                  static_cast<unsigned long long>(frame.sequenceNumber));
    return;
  }
  // One shared copy of the bytes for every subscriber.
  const std::size_t drops =
      table->send(std::make_shared<const VideoFrameData>(makeVideoFrameData(frame, 0)));
  bool logFirst = false;
  {
    // The lock is taken a second time because the send ran without it; holding it throughout would
    // make isActive() and videoFrames() wait for the fan-out.
    std::lock_guard lock(mutex_);
    droppedFrames_ += drops;
    ++framesSent_;
    // The exchange returns the old value, so logFirst is true for the first forwarded frame and
    // false afterwards. Deactivation does not reset the flag, so the line appears once in the
    // bridge's lifetime.
    logFirst = !std::exchange(hasLoggedFirstForward_, true);
  }
  if (logFirst) {
    logger_.info("First encoded frame forwarded to transport: %ld×%ld, keyframe=%s, seq=%llu",
                 static_cast<long>(frame.width), static_cast<long>(frame.height),
                 frame.isKeyframe ? "true" : "false",
                 static_cast<unsigned long long>(frame.sequenceNumber));
  }
}

}  // namespace norvane
