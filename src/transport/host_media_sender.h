#pragma once

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "logging/logger.h"
#include "transport/media_gate.h"
#include "transport/peer_connection_interfaces.h"
#include "transport/stream_diagnostics.h"
#include "transport/video_frame_source.h"
#include "transport/video_send_result.h"

namespace norvane {

// The host's side of the media: decides for each video frame whether it may go (gate,
// backpressure, keyframe gate), cuts it into packets and hands them to the video channel; pulls
// frames from an attached producer; keeps the sent counters and the client's loss report.
//
// One mutex-serialised owner: every call may come from any thread, and a frame is decided and
// sent in one step under its lock, so frames of different threads never interleave. Under that
// lock it calls the channel and the gate, never its callers. The LAN connection and its channels
// answer those calls from atomics and from what the connection published at its last promotion,
// so neither of their locks is taken inside this one, per frame or per packet.
//
// After each promotion a display's delta frames wait until a keyframe of that display went out
// under the same promotion: the promotion's epoch is read and the frame sent to exactly that
// promotion's connection in one step, so no delta frame can reach a connection promoted after
// the keyframe gate was looked at.
class HostMediaSender : public std::enable_shared_from_this<HostMediaSender> {
 public:
  static constexpr std::int64_t maxVideoPacketBytes = 262144;
  // Delta frames are refused while more than this many bytes wait in the video channel.
  static constexpr std::uint64_t videoBackpressureLimitBytes = 8388608;

  // `executor` runs the forwarding of an attached producer's frames.
  HostMediaSender(asio::any_io_executor executor, Logger logger);
  ~HostMediaSender();
  HostMediaSender(const HostMediaSender&) = delete;
  HostMediaSender& operator=(const HostMediaSender&) = delete;

  // The video channel and gate of a new session (either may be null); the counters, the keyframe
  // gate and the loss report start afresh, the packet options stay.
  void startSession(std::shared_ptr<DataChannelProtocol> video, std::shared_ptr<MediaGate> gate);
  // Forgets the session, the packet options, the source and the loss report, and ends the
  // forwarding; the sent counters stay readable until the next session.
  void endSession();

  void configure(bool fragmentationEnabled, bool fecEnabled);
  // Fragmentation and parity as configured.
  std::pair<bool, bool> options() const;
  VideoSendResult send(const VideoFrameData& frame);

  // Replaces the source; frames of a producing source are pulled and sent until it is replaced.
  void attachSource(std::shared_ptr<VideoFrameSource> source);
  bool hasSource() const;

  // The sent counters into `diagnostics`.
  void addSentCounters(StreamDiagnostics& diagnostics) const;
  std::uint64_t bufferedAmount() const;
  void recordClientLossReport(std::int64_t permille);
  std::int64_t lastClientLossPermille() const;

 private:
  struct Forwarding;
  static void cancel(const std::shared_ptr<Forwarding>& forwarding);
  static asio::awaitable<void> forward(std::weak_ptr<HostMediaSender> sender,
                                       std::shared_ptr<Forwarding> forwarding);
  VideoSendResult sendLocked(const VideoFrameData& frame);

  const asio::any_io_executor executor_;
  const Logger logger_;

  mutable std::mutex mutex_;
  std::shared_ptr<DataChannelProtocol> video_;
  std::shared_ptr<MediaGate> gate_;
  bool fragmentation_ = false;
  bool fec_ = false;
  // Per display, the epoch of the promotion under which its latest keyframe went out.
  std::map<std::uint8_t, std::uint64_t> keyframeEpochs_;
  std::uint64_t framesSent_ = 0;
  std::uint64_t bytesSent_ = 0;
  std::optional<Date> lastFrameSentAt_;
  std::int64_t lastClientLossPermille_ = 0;
  std::shared_ptr<VideoFrameSource> source_;
  std::shared_ptr<Forwarding> forwarding_;
};

}  // namespace norvane
