/*
 * Passes a channel's payloads to its LAN connection, counts the bytes still waiting there, and
 * relays state changes, received frames and ended connections to a delegate. The delegate is
 * fetched under the mutex but called after it is released, so it may call back into the channel.
 */
#include "transport/lan_data_channel.h"

#include "transport/lan_peer_connection.h"

namespace norvane {

LANDataChannel::LANDataChannel(std::string label, std::uint8_t channelTag,
                               std::weak_ptr<LANPeerConnection> connection)
    : label_(std::move(label)), channelTag_(channelTag), connection_(std::move(connection)) {}

DataChannelState LANDataChannel::readyState() const {
  return readyState_;
}

std::uint64_t LANDataChannel::bufferedAmount() const {
  return bufferedAmount_;
}

bool LANDataChannel::send(Bytes data) {
  return sendFramed(std::move(data), std::nullopt);
}

bool LANDataChannel::sendOnConnection(std::uint64_t connectionGeneration, Bytes data) {
  return sendFramed(std::move(data), connectionGeneration);
}

bool LANDataChannel::sendFramed(Bytes data, std::optional<std::uint64_t> generation) {
  const std::uint64_t frameSize = data.size() + LANFrameLimits::kHeaderSize;
  // Counted before the handover: a completion running at once on another thread would otherwise
  // subtract first and wrap the unsigned counter. A payload of 1000 bytes counts as 1005 with its
  // header.
  bufferedAmount_ += frameSize;
  if (auto owner = connection_.lock()) {
    // Held weakly, so frames still queued do not keep a dropped channel alive.
    std::weak_ptr<LANDataChannel> weakSelf = weak_from_this();
    const bool handed = owner->sendFramedData(
        channelTag_, std::move(data),
        [weakSelf, frameSize](std::optional<std::string>) {
          if (auto self = weakSelf.lock()) self->releaseBuffered(frameSize);
        },
        generation);
    if (handed) return true;
  }
  // Reached when the connection object is gone or refused the frame.
  releaseBuffered(frameSize);
  return false;
}

// Every frame counted is released exactly once: by its completion, or here when it was not
// handed over (the completion is then never called).
void LANDataChannel::releaseBuffered(std::uint64_t frameSize) {
  bufferedAmount_ -= frameSize;
}

void LANDataChannel::close() {
  // Only the state changes and the delegate is told; the connection and its other channels are
  // untouched.
  setState(DataChannelState::closed);
}

void LANDataChannel::setDelegate(std::weak_ptr<DataChannelDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void LANDataChannel::setState(DataChannelState state) {
  std::shared_ptr<DataChannelDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    readyState_ = state;
    delegate = delegate_.lock();
  }
  if (delegate) delegate->dataChannelDidChangeState(*this, state);
}

void LANDataChannel::deliver(const Bytes& payload, std::uint64_t generation) {
  std::shared_ptr<DataChannelDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->dataChannelDidReceiveFrame(*this, payload, generation);
}

void LANDataChannel::connectionEnded(std::uint64_t generation) {
  std::shared_ptr<DataChannelDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->dataChannelConnectionDidEnd(*this, generation);
}

}  // namespace norvane
