/*
 * Turns video packets into shared, immutable frames and passes each one to the subscribers while
 * keeping counters, a loss estimate and a small replay cache. A packet goes through the
 * reassembler, then the bookkeeping, then the broadcast, all in one hold of mutex_; a new
 * subscription takes the same mutex, so it falls wholly before or after a frame. The messages
 * about a delivered frame are logged from copies once the mutex is free.
 */
#include "transport/client_media_receiver.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace norvane {

ClientMediaReceiver::ClientMediaReceiver(Logger logger, std::size_t queueCapacity)
    : logger_(std::move(logger)), frames_(queueCapacity) {}

ClientMediaReceiver::~ClientMediaReceiver() {
  frames_.finish();
}

void ClientMediaReceiver::reset(bool keepCounters) {
  std::lock_guard lock(mutex_);
  reassembler_ = VideoFrameReassembler();
  if (!keepCounters) received_ = StreamDiagnostics{};
  loggedFirstFrame_ = false;
  latestFrame_.reset();
  latestBootstrapFrame_.reset();
  lossGapEMA_ = 0;
  // With no last number, the next frame only sets the baseline. Were the old one kept, a restarted
  // encoder's lower numbers would be passed over as late until they exceeded it.
  lossLastSeq_.reset();
}

void ClientMediaReceiver::channelOpened() {
  std::lock_guard lock(mutex_);
  // Only idle moves on, so a channel opening after frames have arrived does not set the state
  // back.
  if (received_.receivingState == VideoReceivingState::idle)
    received_.receivingState = VideoReceivingState::waitingForFirstFrame;
}

void ClientMediaReceiver::receivePacket(const Bytes& packet) {
  SharedVideoFrame frame;
  bool first = false, unheard = false;
  std::uint64_t framesReceived = 0;
  {
    std::lock_guard lock(mutex_);
    std::optional<VideoFrameData> decoded;
    try {
      decoded = reassembler_.ingest(packet);
    } catch (const std::exception& e) {
      logger_.error("Failed to decode video frame: %s", e.what());
      return;
    }
    // The packet completed no frame, so nothing is counted or cached yet.
    if (!decoded) return;
    // Checked before the bookkeeping: a dropped frame touches neither counters nor caches, and its
    // sequence number later shows up as a gap in the loss estimate.
    if (!std::isfinite(decoded->presentationTimestamp)) {
      logger_.error("Dropped video frame with non-finite presentationTimestamp");
      return;
    }
    frame = std::make_shared<const VideoFrameData>(std::move(*decoded));
    recordFrameLocked(frame, packet.size());
    first = !loggedFirstFrame_;
    loggedFirstFrame_ = true;
    framesReceived = received_.framesReceived;
    // Sent under the lock, so that a new subscriber's replay and this frame cannot cross.
    if (frames_.subscriberCount() > 0) {
      frames_.send(frame);
    } else {
      // Only these three counts report a missing subscriber, which keeps a long unwatched stream
      // from filling the log.
      unheard = framesReceived == 1 || framesReceived == 5 || framesReceived == 30;
    }
  }
  if (first) {
    logger_.info("First video bytes received: %ld bytes, codec=%hhu, seq=%llu",
                 static_cast<long>(packet.size()), static_cast<unsigned char>(frame->codec),
                 static_cast<unsigned long long>(frame->sequenceNumber));
  }
  if (unheard) {
    logger_.error(
        "Video frame arrived but nobody subscribes to received frames (framesReceived=%llu) — "
        "subscribers not yet "
        "registered or were cancelled",
        static_cast<unsigned long long>(framesReceived));
  }
}

void ClientMediaReceiver::recordFrameLocked(const SharedVideoFrame& frame,
                                            std::size_t packetBytes) {
  auto& d = received_;
  d.framesReceived += 1;
  d.bytesReceived += packetBytes;
  if (!lossLastSeq_) {
    // The first frame has no predecessor, so it counts no loss.
    lossLastSeq_ = frame->sequenceNumber;
  } else if (frame->sequenceNumber > *lossLastSeq_) {
    // Numbers missing between two frames: 10 followed by 13 gives 2, which lifts an average of 0
    // to 0.2. Duplicates and late frames fail the test above, so the unsigned subtraction cannot
    // wrap.
    const double gap = static_cast<double>(frame->sequenceNumber - *lossLastSeq_ - 1);
    lossGapEMA_ = lossSmoothingOldWeight * lossGapEMA_ + lossSmoothingNewWeight * gap;
    lossLastSeq_ = frame->sequenceNumber;
  }
  const Date now = Date::now();
  if (!d.firstFrameReceivedAt) d.firstFrameReceivedAt = now;
  d.lastFrameReceivedAt = now;
  d.receivingState = VideoReceivingState::receiving;
  latestFrame_ = frame;
  // A keyframe without parameter sets is neither counted as one nor cached for replay.
  if (frame->isKeyframe && frame->parameterSets) {
    d.keyframesReceived += 1;
    latestBootstrapFrame_ = frame;
  }
}

Broadcaster<SharedVideoFrame>::Subscription ClientMediaReceiver::subscribe() {
  std::vector<SharedVideoFrame> replay;
  Broadcaster<SharedVideoFrame>::Subscription stream;
  std::size_t total;
  {
    std::lock_guard lock(mutex_);
    if (latestBootstrapFrame_) replay.push_back(latestBootstrapFrame_);
    // When the newest frame is itself the cached keyframe, it is replayed once, not twice.
    if (latestFrame_ && std::none_of(replay.begin(), replay.end(), [&](const SharedVideoFrame& f) {
          return f->sequenceNumber == latestFrame_->sequenceNumber;
        })) {
      replay.push_back(latestFrame_);
    }
    stream = frames_.subscribeWithItems(replay);
    total = frames_.subscriberCount();
  }
  logger_.info(
      "receivedVideoFrames: subscriber registered (total=%ld, replaying %ld cached frame(s))",
      static_cast<long>(total), static_cast<long>(replay.size()));
  return stream;
}

std::int64_t ClientMediaReceiver::recentLossPermille() const {
  double gap;
  {
    std::lock_guard lock(mutex_);
    gap = lossGapEMA_;
  }
  // The average gap is frames lost per frame received, so gap / (gap + 1) is the lost share of
  // those sent: 0 gives 0, 0.2 gives 167, 1 gives 500.
  const double permille = std::round(gap / (gap + 1.0) * 1000.0);
  return static_cast<std::int64_t>(std::clamp(permille, 0.0, 1000.0));
}

void ClientMediaReceiver::addReceivedCounters(StreamDiagnostics& diagnostics) const {
  std::lock_guard lock(mutex_);
  // Overwrites these fields instead of adding to them; the rest of the caller's structure stays as
  // it was.
  diagnostics.framesReceived = received_.framesReceived;
  diagnostics.keyframesReceived = received_.keyframesReceived;
  diagnostics.bytesReceived = received_.bytesReceived;
  diagnostics.firstFrameReceivedAt = received_.firstFrameReceivedAt;
  diagnostics.lastFrameReceivedAt = received_.lastFrameReceivedAt;
  diagnostics.receivingState = received_.receivingState;
}

}  // namespace norvane
