#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "async/broadcaster.h"
#include "logging/logger.h"
#include "transport/stream_diagnostics.h"
#include "transport/video_frame_reassembler.h"
#include "transport/video_frame_source.h"

namespace norvane {

// The client's side of the media: reassembles the video channel's packets into frames, hands
// them to the subscribers, keeps the latest frame and the latest keyframe with parameter sets for
// late subscribers, and the received counters and loss estimate.
//
// One mutex-serialised owner: two TCP connections of a session deliver on different strands, and
// the subscriber and diagnostics calls come from any thread. It calls nothing back.
class ClientMediaReceiver {
 public:
  static constexpr double lossSmoothingOldWeight = 0.9;
  static constexpr double lossSmoothingNewWeight = 0.1;

  ClientMediaReceiver(Logger logger, std::size_t queueCapacity);
  ~ClientMediaReceiver();
  ClientMediaReceiver(const ClientMediaReceiver&) = delete;
  ClientMediaReceiver& operator=(const ClientMediaReceiver&) = delete;

  // No partial frame or cache survives (sequence numbers restart with every encoder); the
  // counters do when kept (a closed session's figures stay readable until the next one).
  void reset(bool keepCounters);
  void receivePacket(const Bytes& packet);
  // The video channel opened: waiting for the first frame unless frames already arrived.
  void channelOpened();

  // Replays the cached frames, then every new one.
  Broadcaster<SharedVideoFrame>::Subscription subscribe();
  std::size_t subscriberCount() const { return frames_.subscriberCount(); }
  std::int64_t recentLossPermille() const;
  // The received counters into `diagnostics`.
  void addReceivedCounters(StreamDiagnostics& diagnostics) const;

 private:
  // The counters and caches after one complete frame.
  void recordFrameLocked(const SharedVideoFrame& frame, std::size_t packetBytes);

  const Logger logger_;

  mutable std::mutex mutex_;
  VideoFrameReassembler reassembler_;
  StreamDiagnostics received_;
  SharedVideoFrame latestFrame_;
  SharedVideoFrame latestBootstrapFrame_;
  bool loggedFirstFrame_ = false;
  double lossGapEMA_ = 0;
  std::optional<std::uint64_t> lossLastSeq_;

  Broadcaster<SharedVideoFrame> frames_;
};

}  // namespace norvane
