#pragma once

// Sends files to the host the way a client does: an offer, the host's answer, chunks of the
// accepted size with up to a window of them awaiting the host's answer, then the completion. The
// file is read from disk twice (once for its checksum, once for the chunks) and never held whole in
// memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "async/timer_source.h"
#include "json/json.h"
#include "transport/webrtc_session_managing.h"

namespace norvane::loopback {

struct FileToSend {
  std::filesystem::path path;
  std::optional<std::string> name;  // offered instead of the path's last component
};

// Ways to break the protocol on purpose, so tests can watch the host's answer.
struct FileSendMisbehaviour {
  std::optional<std::int64_t> badChunkChecksum;  // this chunk's checksum is wrong
  std::optional<std::int64_t> stallAfterChunks;  // stop sending after this many chunks
  std::optional<std::int64_t> offerSize;         // announced instead of the real size
};

struct FileSendOutcome {
  std::string name;  // as offered
  bool saved = false;
  std::int64_t bytes = 0;  // data bytes acknowledged by the host
  double seconds = 0;      // from the offer to the host's last answer
};

class FileSender {
 public:
  using Send = std::function<void(const DataChannelEnvelope&)>;

  // Chunks in flight by default: 1 MiB of 32 KiB chunks keeps the host busy while its answers
  // travel back, so the rate is bound by the work at either end, not by the round trip.
  static constexpr std::size_t kDefaultWindow = 32;

  // `replies` is a subscription to the control channel taken before the first send, read only
  // by this sender while it runs; all calls on one executor. A `window` of 1 waits for each
  // chunk's answer before the next. With a `rate` (bytes per second) no chunk leaves before the
  // bytes ahead of it would have at that rate, so chunks arrive spaced out rather than in bursts.
  FileSender(Send send, EventStream<ReceivedDataMessage>& replies, TimerSource& timers,
             Uuid sessionID, Uuid deviceID, std::size_t window = kDefaultWindow,
             std::optional<double> rate = std::nullopt);

  // One whole transfer. Prints one line for the host's answer to the offer and one for the end
  // ("file: ..."); throws only when the file cannot be read. `firstChunkSent` is called once the
  // first chunk has gone out, before its answer is awaited.
  asio::awaitable<FileSendOutcome> send(const FileToSend& file,
                                        const FileSendMisbehaviour& misbehaviour,
                                        std::function<void()> firstChunkSent = {});

 private:
  asio::awaitable<std::optional<FileTransferMessage>> nextReply(const Uuid& transferID,
                                                                double seconds);

  std::size_t window_;
  std::optional<double> rate_;
  Send send_;
  EventStream<ReceivedDataMessage>& replies_;
  TimerSource& timers_;
  Uuid sessionID_;
  Uuid deviceID_;
};

}  // namespace norvane::loopback
