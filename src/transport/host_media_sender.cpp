/*
 * Puts video frames on a session's channel, one at a time under one mutex. Frames come from direct
 * send() calls or from a coroutine that pulls them out of an attached source's stream; both paths
 * meet in sendLocked(), which picks the refusal or hands over the packets. startSession() and
 * endSession() swap channel and gate under the same mutex, so a frame sees either the old session
 * or the new one. Cancelling a pulling task and logging happen after the mutex is released.
 */
#include "transport/host_media_sender.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <vector>

namespace norvane {

// The task pulling frames from an attached producer. It runs on its own strand; cancelling ends
// its subscription there, so the frame being sent at that moment still goes out.
struct HostMediaSender::Forwarding {
  Forwarding(asio::any_io_executor executor, VideoFrameStream stream)
      : strand(asio::make_strand(std::move(executor))), frames(std::move(stream)) {}

  asio::strand<asio::any_io_executor> strand;
  VideoFrameStream frames;
  // Set on the caller's thread and read on the strand, hence atomic.
  std::atomic<bool> cancelled{false};
};

HostMediaSender::HostMediaSender(asio::any_io_executor executor, Logger logger)
    : executor_(std::move(executor)), logger_(std::move(logger)) {}

HostMediaSender::~HostMediaSender() {
  // The task holds the sender only weakly, so it may still be waiting for a frame when the sender
  // goes; cancelling the stream ends that wait.
  if (forwarding_) cancel(forwarding_);
}

void HostMediaSender::startSession(std::shared_ptr<DataChannelProtocol> video,
                                   std::shared_ptr<MediaGate> gate) {
  std::lock_guard lock(mutex_);
  video_ = std::move(video);
  gate_ = std::move(gate);
  // Epochs belong to a gate. An entry kept from the old one could equal an epoch of the new one
  // and let a delta frame out before any keyframe.
  keyframeEpochs_.clear();
  framesSent_ = 0;
  bytesSent_ = 0;
  lastFrameSentAt_.reset();
  lastClientLossPermille_ = 0;
}

void HostMediaSender::endSession() {
  std::shared_ptr<Forwarding> forwarding;
  {
    std::lock_guard lock(mutex_);
    video_.reset();
    gate_.reset();
    fragmentation_ = false;
    fec_ = false;
    source_.reset();
    // Taken out under the lock, so a concurrent attachSource() or endSession() cannot cancel the
    // same task twice.
    forwarding = std::exchange(forwarding_, nullptr);
    keyframeEpochs_.clear();
    lastClientLossPermille_ = 0;
  }
  if (forwarding) cancel(forwarding);
}

void HostMediaSender::configure(bool fragmentationEnabled, bool fecEnabled) {
  std::lock_guard lock(mutex_);
  fragmentation_ = fragmentationEnabled;
  fec_ = fragmentationEnabled && fecEnabled;  // parity needs fragments
}

std::pair<bool, bool> HostMediaSender::options() const {
  std::lock_guard lock(mutex_);
  return {fragmentation_, fec_};
}

VideoSendResult HostMediaSender::send(const VideoFrameData& frame) {
  bool first = false;
  std::uint64_t bytes = 0;
  VideoSendResult result;
  {
    std::lock_guard lock(mutex_);
    result = sendLocked(frame);
    if (result == VideoSendResult::sent) {
      // The count is 1 only straight after a session's first frame, and it is read under the lock
      // that raised it, so one caller logs.
      first = framesSent_ == 1;
      bytes = bytesSent_;
    }
  }
  if (first) logger_.info("First video frame sent over TCP: %ld bytes", static_cast<long>(bytes));
  return result;
}

// Expects mutex_ to be held. The order of the checks decides which refusal is reported when
// several apply.
VideoSendResult HostMediaSender::sendLocked(const VideoFrameData& frame) {
  if (!video_ || video_->readyState() != DataChannelState::open)
    return VideoSendResult::channelClosed;
  // Without a gate every connection is trusted and no keyframe gate applies.
  std::optional<MediaGate::Promotion> promotion;
  if (gate_) {
    promotion = gate_->currentPromotion();
    if (!promotion) return VideoSendResult::notPromoted;
  }
  // Exactly 8388608 waiting bytes still let a delta frame through, one more refuses it. Keyframes
  // pass regardless, since later delta frames depend on them.
  if (!frame.isKeyframe && video_->bufferedAmount() > videoBackpressureLimitBytes)
    return VideoSendResult::backpressure;
  // A decoder on a newly authenticated connection can only start from a keyframe.
  if (!frame.isKeyframe && promotion) {
    auto past = keyframeEpochs_.find(frame.displayID);
    // For example, display 1 had its keyframe under epoch 3. After a promotion to epoch 4 its
    // delta frames wait here until a keyframe stores 4.
    if (past == keyframeEpochs_.end() || past->second != promotion->epoch)
      return VideoSendResult::awaitingKeyframe;
  }

  std::vector<Bytes> packets;
  if (fragmentation_) {
    packets = frame.wirePackets(maxVideoPacketBytes, fec_);
    if (packets.empty()) return VideoSendResult::tooLarge;
  } else {
    packets.push_back(frame.wireEncode());
  }
  std::uint64_t total = 0;
  for (auto& packet : packets) {
    total += packet.size();
    const bool handed = promotion
                            ? video_->sendOnConnection(promotion->generation, std::move(packet))
                            : video_->send(std::move(packet));
    // Packets before the refused one are already handed over, but counters and keyframe epoch stay
    // as they were, so a keyframe sent in part does not open the way for delta frames.
    if (!handed) return VideoSendResult::channelClosed;
  }
  if (frame.isKeyframe && promotion) keyframeEpochs_[frame.displayID] = promotion->epoch;
  framesSent_ += 1;
  bytesSent_ += total;
  lastFrameSentAt_ = Date::now();
  return VideoSendResult::sent;
}

void HostMediaSender::addSentCounters(StreamDiagnostics& diagnostics) const {
  std::lock_guard lock(mutex_);
  diagnostics.framesSent = framesSent_;
  diagnostics.bytesSent = bytesSent_;
  diagnostics.lastFrameSentAt = lastFrameSentAt_;
}

std::uint64_t HostMediaSender::bufferedAmount() const {
  std::lock_guard lock(mutex_);
  return video_ ? video_->bufferedAmount() : 0;
}

void HostMediaSender::recordClientLossReport(std::int64_t permille) {
  std::lock_guard lock(mutex_);
  // Reports outside the range are pulled to its ends: -5 becomes 0 and 1500 becomes 1000.
  lastClientLossPermille_ = std::clamp<std::int64_t>(permille, 0, 1000);
}

std::int64_t HostMediaSender::lastClientLossPermille() const {
  std::lock_guard lock(mutex_);
  return lastClientLossPermille_;
}

void HostMediaSender::cancel(const std::shared_ptr<Forwarding>& forwarding) {
  // The flag goes first, so a frame pulled before the posted cancel runs is dropped by forward().
  forwarding->cancelled = true;
  asio::post(forwarding->strand, [forwarding] { forwarding->frames.cancel(); });
}

asio::awaitable<void> HostMediaSender::forward(std::weak_ptr<HostMediaSender> sender,
                                               std::shared_ptr<Forwarding> forwarding) {
  while (!forwarding->cancelled) {
    std::optional<SharedVideoFrame> frame = co_await forwarding->frames.next();
    if (!frame || forwarding->cancelled) break;
    // Locked anew for each frame and released before the next wait, so an idle source does not
    // keep the sender alive.
    auto self = sender.lock();
    if (!self) break;
    // A refused frame is simply lost; the producer's owner hears of promotions separately.
    self->send(**frame);
  }
}

// A null source only detaches. A source that opens no stream is remembered for hasSource() but
// gets no task.
void HostMediaSender::attachSource(std::shared_ptr<VideoFrameSource> source) {
  std::shared_ptr<Forwarding> previous, next;
  if (source) {
    if (auto stream = source->openFrameStream())
      next = std::make_shared<Forwarding>(executor_, std::move(*stream));
  }
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(forwarding_, next);
    source_ = source;
  }
  if (previous) cancel(previous);
  // Started after the swap and outside the lock, because each frame it pulls takes mutex_ in
  // send().
  if (next) asio::co_spawn(next->strand, forward(weak_from_this(), next), asio::detached);
  if (source) {
    logger_.info("Video source attached: %s", source->sourceID().c_str());
  } else {
    logger_.info("Video source detached");
  }
}

bool HostMediaSender::hasSource() const {
  std::lock_guard lock(mutex_);
  return source_ != nullptr;
}

}  // namespace norvane
