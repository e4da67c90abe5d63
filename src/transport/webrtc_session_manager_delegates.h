/*
 * Turns the callbacks of the peer connection, the control channel and the video channel into calls
 * on the session manager. Each callback locks the weak pointer, then hands the manager the object
 * that reported along with its news, so the manager can tell a current object from a replaced one.
 * The adapters keep no state besides that pointer. ICE states are the exception to the forwarding:
 * they only reach the debug log.
 */
#pragma once

// The delegates through which the peer connection and its channels report to the manager; used
// by the manager's own sources only.

#include "transport/webrtc_session_manager.h"

namespace norvane {

// A state's raw value, for log lines.
template <class E>
const char* stateText(E value) {
  // Only the pointer is returned, not the length, so a "%s" relies on rawValue giving text that
  // ends in a NUL and outlives this call.
  return rawValue(value).data();
}

// Each adapter holds the manager weakly and does nothing once it is gone; the manager ignores
// reports from objects that are no longer current.

class WebRTCSessionManager::PeerConnectionDelegateAdapter : public PeerConnectionDelegate {
 public:
  explicit PeerConnectionDelegateAdapter(std::weak_ptr<WebRTCSessionManager> manager)
      : manager_(std::move(manager)) {}

  void peerConnectionDidChangeConnectionState(PeerConnectionProtocol& connection,
                                              PeerConnectionState state) override {
    // The locked pointer lives until the end of the if statement, so the manager cannot be
    // destroyed while its handler runs, even if the last other owner lets go meanwhile.
    if (auto m = manager_.lock()) m->handlePeerConnectionState(connection, state);
  }
  void peerConnectionDidChangeICEConnectionState(PeerConnectionProtocol& connection,
                                                 ICEConnectionState state) override {
    auto m = manager_.lock();
    // No handler is called here, so the adapter itself must check that the connection is current;
    // otherwise a replaced connection's states would appear in the log as the present one's.
    if (m && m->isCurrentPeerConnection(connection))
      m->logger_.debug("ICE connection state: %s", rawValue(state).data());
  }
  void peerConnectionDidChangeICEGatheringState(PeerConnectionProtocol& connection,
                                                ICEGatheringState state) override {
    auto m = manager_.lock();
    if (m && m->isCurrentPeerConnection(connection))
      m->logger_.debug("ICE gathering state: %s", rawValue(state).data());
  }
  void peerConnectionDidGenerateICECandidate(PeerConnectionProtocol& connection,
                                             const ICECandidate& candidate) override {
    if (auto m = manager_.lock()) m->handleICECandidate(connection, candidate);
  }
  void peerConnectionDidOpenDataChannel(PeerConnectionProtocol& connection,
                                        std::shared_ptr<DataChannelProtocol> channel) override {
    // The channel arrives with shared ownership, which is moved on to the handler; the connection
    // is only borrowed for the call.
    if (auto m = manager_.lock()) m->handleRemoteDataChannel(connection, std::move(channel));
  }

 private:
  std::weak_ptr<WebRTCSessionManager> manager_;
};

class WebRTCSessionManager::DataChannelDelegateAdapter : public DataChannelDelegate {
 public:
  explicit DataChannelDelegateAdapter(std::weak_ptr<WebRTCSessionManager> manager)
      : manager_(std::move(manager)) {}

  void dataChannelDidReceiveData(DataChannelProtocol& channel, const Bytes& data) override {
    // Data reported without a generation takes the same path as a frame, with 0 standing for a
    // transport that has no generations.
    dataChannelDidReceiveFrame(channel, data, 0);
  }
  void dataChannelDidReceiveFrame(DataChannelProtocol& channel, const Bytes& data,
                                  std::uint64_t connectionGeneration) override {
    // The generation must stay with its payload, since promotion and replies pick out one
    // connection by it.
    if (auto m = manager_.lock()) m->handleControlPayload(channel, data, connectionGeneration);
  }
  void dataChannelDidChangeState(DataChannelProtocol& channel, DataChannelState state) override {
    if (auto m = manager_.lock()) m->handleControlState(channel, state);
  }
  void dataChannelConnectionDidEnd(DataChannelProtocol& channel,
                                   std::uint64_t connectionGeneration) override {
    // Names the one connection that ended by its generation, apart from the channel's own state,
    // which goes through handleControlState.
    if (auto m = manager_.lock()) m->handleControlConnectionEnded(channel, connectionGeneration);
  }

 private:
  std::weak_ptr<WebRTCSessionManager> manager_;
};

class WebRTCSessionManager::VideoChannelDelegateAdapter : public DataChannelDelegate {
 public:
  explicit VideoChannelDelegateAdapter(std::weak_ptr<WebRTCSessionManager> manager)
      : manager_(std::move(manager)) {}

  void dataChannelDidReceiveData(DataChannelProtocol& channel, const Bytes& data) override {
    // Unlike control payloads, video packets are handed over without a generation.
    if (auto m = manager_.lock()) m->handleVideoPacket(channel, data);
  }
  void dataChannelDidChangeState(DataChannelProtocol& channel, DataChannelState state) override {
    if (auto m = manager_.lock()) m->handleVideoState(channel, state);
  }

 private:
  std::weak_ptr<WebRTCSessionManager> manager_;
};

}  // namespace norvane
