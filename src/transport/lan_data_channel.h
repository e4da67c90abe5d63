#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "transport/peer_connection_interfaces.h"

namespace norvane {

class LANPeerConnection;

// One named channel of the LAN connection. Frames carry its tag; it sends while its connection is
// ready, whatever its own state.
class LANDataChannel : public DataChannelProtocol,
                       public std::enable_shared_from_this<LANDataChannel> {
 public:
  LANDataChannel(std::string label, std::uint8_t channelTag,
                 std::weak_ptr<LANPeerConnection> connection);

  std::string label() const override { return label_; }
  std::uint8_t channelTag() const noexcept { return channelTag_; }
  DataChannelState readyState() const override;
  std::uint64_t bufferedAmount() const override;
  bool send(Bytes data) override;
  bool sendOnConnection(std::uint64_t connectionGeneration, Bytes data) override;
  void close() override;
  void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) override;

  // Used by the owning connection.
  void setState(DataChannelState state);
  void deliver(const Bytes& payload, std::uint64_t generation);
  void connectionEnded(std::uint64_t generation);

 private:
  bool sendFramed(Bytes data, std::optional<std::uint64_t> generation);
  void releaseBuffered(std::uint64_t frameSize);

  const std::string label_;
  const std::uint8_t channelTag_;
  const std::weak_ptr<LANPeerConnection> connection_;
  // Both read for every video frame's decision, so they take no lock.
  std::atomic<std::uint64_t> bufferedAmount_{0};
  std::atomic<DataChannelState> readyState_{DataChannelState::connecting};
  mutable std::mutex mutex_;
  std::weak_ptr<DataChannelDelegate> delegate_;
};

}  // namespace norvane
