#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "json/bytes.h"
#include "transport/media_gate.h"
#include "transport/peer_connection_types.h"

namespace norvane {

class PeerConnectionProtocol;
class DataChannelProtocol;

// Receives a data channel's payloads and state changes. Called with no lock held, from the
// connection's strand (payloads) or the caller's thread (state changes).
class DataChannelDelegate {
 public:
  virtual ~DataChannelDelegate() = default;
  virtual void dataChannelDidReceiveData(DataChannelProtocol& channel, const Bytes& data) = 0;
  virtual void dataChannelDidChangeState(DataChannelProtocol& channel, DataChannelState state) = 0;
  // Same as dataChannelDidReceiveData, also naming the TCP connection (its generation) that carried
  // the payload, so a receiver can promote exactly the connection that authenticated.
  virtual void dataChannelDidReceiveFrame(DataChannelProtocol& channel, const Bytes& data,
                                          std::uint64_t /*connectionGeneration*/) {
    dataChannelDidReceiveData(channel, data);
  }
  // One TCP connection (generation) of the channel's transport is gone: nothing more comes from it.
  virtual void dataChannelConnectionDidEnd(DataChannelProtocol& /*channel*/,
                                           std::uint64_t /*connectionGeneration*/) {}
};

class DataChannelProtocol {
 public:
  virtual ~DataChannelProtocol() = default;
  virtual std::string label() const = 0;
  virtual DataChannelState readyState() const = 0;
  // Frame bytes handed to the transport and not yet reported as written.
  virtual std::uint64_t bufferedAmount() const = 0;
  // True when the data was handed to the transport. Taken by value: a moved-in buffer goes to
  // the socket as it is.
  virtual bool send(Bytes data) = 0;
  // Sends on the one TCP connection (generation) that carried a request, so a reply reaches its
  // asker even when that connection is not the current one. Transports without generations send
  // as usual.
  virtual bool sendOnConnection(std::uint64_t /*connectionGeneration*/, Bytes data) {
    return send(std::move(data));
  }
  virtual void close() = 0;
  // Held weakly.
  virtual void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) = 0;
};

class PeerConnectionDelegate {
 public:
  virtual ~PeerConnectionDelegate() = default;
  virtual void peerConnectionDidChangeConnectionState(PeerConnectionProtocol& connection,
                                                      PeerConnectionState state) = 0;
  virtual void peerConnectionDidChangeICEConnectionState(PeerConnectionProtocol& connection,
                                                         ICEConnectionState state) = 0;
  virtual void peerConnectionDidChangeICEGatheringState(PeerConnectionProtocol& connection,
                                                        ICEGatheringState state) = 0;
  virtual void peerConnectionDidGenerateICECandidate(PeerConnectionProtocol& connection,
                                                     const ICECandidate& candidate) = 0;
  virtual void peerConnectionDidOpenDataChannel(PeerConnectionProtocol& connection,
                                                std::shared_ptr<DataChannelProtocol> channel) = 0;
};

// Nothing conforms to it; kept so the connection interface has its full shape.
class VideoTrackProtocol {
 public:
  virtual ~VideoTrackProtocol() = default;
  virtual std::string trackID() const = 0;
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
};

class PeerConnectionProtocol {
 public:
  virtual ~PeerConnectionProtocol() = default;
  virtual std::optional<SessionDescription> localDescription() const = 0;
  virtual std::optional<SessionDescription> remoteDescription() const = 0;
  virtual PeerConnectionState connectionState() const = 0;
  virtual ICEConnectionState iceConnectionState() const = 0;
  virtual ICEGatheringState iceGatheringState() const = 0;
  virtual asio::awaitable<SessionDescription> createOffer(
      std::optional<MediaConstraints> constraints) = 0;
  virtual asio::awaitable<SessionDescription> createAnswer(
      std::optional<MediaConstraints> constraints) = 0;
  virtual asio::awaitable<void> setLocalDescription(SessionDescription description) = 0;
  virtual asio::awaitable<void> setRemoteDescription(SessionDescription description) = 0;
  virtual asio::awaitable<void> addICECandidate(ICECandidate candidate) = 0;
  virtual std::shared_ptr<DataChannelProtocol> createDataChannel(
      const DataChannelConfiguration& configuration) = 0;
  virtual void addVideoTrack(std::shared_ptr<VideoTrackProtocol> track) = 0;
  virtual void removeVideoTrack(std::shared_ptr<VideoTrackProtocol> track) = 0;
  virtual void close() = 0;
};

// A new peer connection and, when its transport keeps media from connections that have not
// authenticated, the gate that decides it (null otherwise).
struct ProvidedPeerConnection {
  std::shared_ptr<PeerConnectionProtocol> connection;
  std::shared_ptr<MediaGate> mediaGate;
};

class PeerConnectionProviding {
 public:
  virtual ~PeerConnectionProviding() = default;
  virtual ProvidedPeerConnection makePeerConnection(
      const WebRTCConfiguration& configuration, std::weak_ptr<PeerConnectionDelegate> delegate) = 0;
};

}  // namespace norvane
