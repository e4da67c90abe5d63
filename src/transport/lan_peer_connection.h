#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "logging/logger.h"
#include "transport/lan_data_channel.h"
#include "transport/lan_socket_session.h"
#include "transport/media_gate.h"
#include "transport/peer_connection_interfaces.h"

namespace norvane {

// One end of the LAN data connection: a TCP listener (host) and the newest accepted connection,
// presented through the peer-connection interface. On the host a connection only becomes trusted
// for media once the control channel authenticated on it (`promote`). Until the first
// promotion the newest connection is the current one; from then on only a promoted connection
// is: an unpromoted newcomer waits as a candidate and never displaces the promoted one, and
// losing the promoted connection is a disconnect until a candidate is promoted (the recovery).
// A candidate gets no frames but the replies addressed to it (`sendFramedData` with its
// generation), and is closed when it has not authenticated within the authentication deadline.
// It is its own media gate.
//
// The media path reads the promotion per frame and sends on the promoted connection per packet
// without the lock: every change of the current or promoted connection republishes them, under
// the lock, as a pointer to an immutable snapshot, so readers see them in the order they happened.
class LANPeerConnection : public PeerConnectionProtocol,
                          public MediaGate,
                          public std::enable_shared_from_this<LANPeerConnection> {
 public:
  // Delays before the retries of a bind on the fixed port while it is still being released.
  static constexpr std::array<int, 7> kBindRetryDelaysMs{100, 200, 400, 800, 1200, 1500, 2000};

  static std::shared_ptr<LANPeerConnection> create(asio::any_io_executor executor,
                                                   std::optional<std::string> remoteHost,
                                                   std::optional<std::uint16_t> fixedDataPort,
                                                   std::weak_ptr<PeerConnectionDelegate> delegate,
                                                   LANFrameLimits limits = {});
  ~LANPeerConnection() override;

  std::optional<SessionDescription> localDescription() const override;
  std::optional<SessionDescription> remoteDescription() const override;
  PeerConnectionState connectionState() const override;
  ICEConnectionState iceConnectionState() const override;
  ICEGatheringState iceGatheringState() const override;
  asio::awaitable<SessionDescription> createOffer(
      std::optional<MediaConstraints> constraints) override;
  asio::awaitable<SessionDescription> createAnswer(
      std::optional<MediaConstraints> constraints) override;
  asio::awaitable<void> setLocalDescription(SessionDescription description) override;
  asio::awaitable<void> setRemoteDescription(SessionDescription description) override;
  asio::awaitable<void> addICECandidate(ICECandidate candidate) override;
  std::shared_ptr<DataChannelProtocol> createDataChannel(
      const DataChannelConfiguration& configuration) override;
  void addVideoTrack(std::shared_ptr<VideoTrackProtocol>) override {}
  void removeVideoTrack(std::shared_ptr<VideoTrackProtocol>) override {}
  void close() override;

  // Opens the listener (with the bind retries on the fixed port) and returns the bound port.
  asio::awaitable<std::uint16_t> startListener();
  std::optional<std::uint16_t> listenerPort() const;

  // Writes one frame on the current connection, or on the connection with the given generation
  // (a reply to what it sent). False when there is none, or when the tag is reserved for a
  // promoted connection and that connection is not promoted.
  bool sendFramedData(std::uint8_t channelTag, Bytes payload,
                      LANSocketSession::SendCompletion completion,
                      std::optional<std::uint64_t> generation = std::nullopt);

  // Client path: adopts the remote's channels and tags; returns every channel and the delegate.
  std::pair<std::vector<std::shared_ptr<LANDataChannel>>, std::shared_ptr<PeerConnectionDelegate>>
  ensureChannelsFromRemote(const std::vector<std::string>& labels,
                           const std::optional<std::map<std::string, std::uint8_t>>& tagMap);
  // Client path: opens the data connection (and reconnects after a failure or loss).
  void connectToHost(const std::string& host, std::uint16_t port);

  // Reconnect delays by attempt count; counts past the end take the last entry.
  static constexpr std::array<int, 5> kReconnectDelaysMs{500, 1000, 2000, 4000, 8000};
  static constexpr int kMaxConnectAttempts = 6;

  // Frames on this channel go only to a promoted connection (media must wait for authentication).
  void requirePromotionForChannel(const std::string& label);
  // Frames the remote end sends on this (existing) channel are read and thrown away unbuffered,
  // on connections accepted from now on.
  void ignoreInboundFramesOnChannel(const std::string& label);

  // MediaGate.
  bool promote(std::uint64_t generation) override;
  bool isPromoted() const override;
  bool isPromoted(std::uint64_t generation) const override;
  std::optional<Promotion> currentPromotion() const override;
  // Both of the above for this channel.
  void reserveMediaChannel(const std::string& label) override;

 private:
  LANPeerConnection(asio::any_io_executor executor, std::optional<std::string> remoteHost,
                    std::optional<std::uint16_t> fixedDataPort,
                    std::weak_ptr<PeerConnectionDelegate> delegate, LANFrameLimits limits);

  void transitionState(PeerConnectionState state);
  // The accept loop holds the connection weakly, so releasing it closes the listener (the
  // destructor does).
  void startAccepting(const std::shared_ptr<asio::ip::tcp::acceptor>& acceptor);
  void acceptConnection(asio::ip::tcp::socket socket);
  void onConnectionEstablished();
  // Cancels these connections (no report of their own) and announces their end.
  void cancelSessions(const std::vector<std::shared_ptr<LANSocketSession>>& sessions);
  // Tells the channels' delegates that these connections are gone (whatever ended them).
  void announceEnded(const std::vector<std::uint64_t>& generations);
  void dispatchFrame(std::uint64_t generation, std::uint8_t tag, Bytes payload);
  void onSessionEnded(std::uint64_t generation, std::optional<std::string> error);
  // On the deadline strand: one timer for the earliest deadline of an open, unpromoted
  // connection; when it fires, every such connection past its deadline is closed.
  void armDeadlineTimer();
  void enforceAuthenticationDeadlines();
  LANSocketSession::Handlers makeHandlers();
  void applyRemoteAnswer(const SessionDescription& description);
  asio::awaitable<void> connectAttempt(std::string host, std::uint16_t port,
                                       std::uint64_t attemptId);
  void scheduleReconnectIfNeeded(std::uint64_t failedAttemptId);
  SessionDescription makeDescription(SessionDescription::SDPType type,
                                     std::optional<std::uint16_t> port) const;
  std::shared_ptr<LANSocketSession> currentSessionLocked() const;
  // After every change of currentGeneration_ or promotedGeneration_.
  void publishPromotionLocked();

  struct PublishedPromotion {
    Promotion promotion;
    std::weak_ptr<LANSocketSession> session;
  };

  asio::any_io_executor executor_;
  const std::optional<std::string> remoteHost_;
  const std::optional<std::uint16_t> fixedDataPort_;
  const std::weak_ptr<PeerConnectionDelegate> delegate_;
  const LANFrameLimits limits_;
  const Logger logger_{"com.quellbrook.transport", "LANPeerConn"};
  asio::strand<asio::any_io_executor> deadlineStrand_;
  // Touched only on the deadline strand.
  std::shared_ptr<asio::steady_timer> deadlineTimer_;
  bool deadlineTimerArmed_ = false;

  mutable std::mutex mutex_;
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::optional<std::uint16_t> listenerPort_;
  // Open TCP connections by generation: the current one and at most one unpromoted newcomer.
  std::map<std::uint64_t, std::shared_ptr<LANSocketSession>> sessions_;
  std::optional<std::uint64_t> currentGeneration_;
  std::optional<std::uint64_t> promotedGeneration_;
  // Moves with every promotion.
  std::uint64_t promotionEpoch_ = 0;
  // One snapshot per promotion, kept for the connection's life so that a pointer a reader took
  // never dangles. (libstdc++ 12's atomic<shared_ptr> releases its inner lock without ordering
  // the read it guarded, which ThreadSanitizer reports as a race.)
  std::deque<PublishedPromotion> promotionSnapshots_;
  // The current connection's promotion; null while it holds none. Stored under the lock only.
  std::atomic<const PublishedPromotion*> published_{nullptr};
  // Set by the first promotion: from then on only a promoted connection can be current.
  bool hasPromoted_ = false;
  std::optional<std::uint8_t> ignoredInboundTag_;
  // When each open connection must have authenticated; pruned as connections end.
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> authenticationDeadlines_;
  std::uint64_t nextGeneration_ = 1;
  PeerConnectionState connectionState_ = PeerConnectionState::new_;
  ICEConnectionState iceConnectionState_ = ICEConnectionState::new_;
  std::optional<SessionDescription> localDesc_;
  std::optional<SessionDescription> remoteDesc_;
  std::map<std::string, std::shared_ptr<LANDataChannel>> channels_;
  std::map<std::uint8_t, std::shared_ptr<LANDataChannel>> channelsByTag_;
  std::set<std::string> promotedOnlyLabels_;
  std::uint8_t nextChannelTag_ = 0;
  bool closed_ = false;
  // Client path.
  std::optional<std::pair<std::string, std::uint16_t>> pendingRemoteEndpoint_;
  int connectAttempt_ = 0;
  // Identifies the newest connect attempt; reports of older attempts schedule nothing.
  std::uint64_t currentAttemptId_ = 0;
};

class LANPeerConnectionProvider : public PeerConnectionProviding {
 public:
  // The host listens on fixedDataPort (the product: the data port; tests: none, an ephemeral
  // port); a client connects to the port its answer names.
  explicit LANPeerConnectionProvider(asio::any_io_executor executor,
                                     std::optional<std::uint16_t> fixedDataPort = std::nullopt,
                                     LANFrameLimits limits = {});

  // The connection is its own media gate.
  ProvidedPeerConnection makePeerConnection(
      const WebRTCConfiguration& configuration,
      std::weak_ptr<PeerConnectionDelegate> delegate) override;
  std::shared_ptr<LANPeerConnection> makeLANConnection(
      std::weak_ptr<PeerConnectionDelegate> delegate);
  void setRemoteHost(std::optional<std::string> host);
  std::optional<std::string> remoteHost() const;

 private:
  asio::any_io_executor executor_;
  const std::optional<std::uint16_t> fixedDataPort_;
  LANFrameLimits limits_;
  mutable std::mutex mutex_;
  std::optional<std::string> remoteHost_;
};

}  // namespace norvane
