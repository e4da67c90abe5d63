/*
 * Stands in for the WebRTC session layer in host tests, keeping its state in public fields that a
 * test reads and writes directly. Calls from the host are recorded, answered with fixed values or
 * ignored, and nothing touches a network. Events flow the other way through broadcasters: a test
 * sends an item into one, and the matching stream carries it to the host code. Assigning
 * connection or channel changes only what the getters return, while setConnection and setChannel
 * also announce the change.
 */
#pragma once

// A fake session manager: connection and control-channel states the test sets, the messages the
// host sends, and the client's messages the test delivers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/broadcaster.h"
#include "transport/control_channel_guard.h"
#include "transport/webrtc_session_managing.h"

namespace norvane::test {

class FakeSessionManager : public WebRTCSessionManaging {
 public:
  ConnectionState connectionState() const override { return connection; }
  PeerConnectionState peerConnectionState() const override { return peer; }
  DataChannelState dataChannelState() const override { return channel; }
  MediaChannelReadiness mediaChannelReadiness() const override { return {}; }
  // The id is recorded before the failure is thrown, so a test can see the attempt even with
  // failPrepare set. Being a coroutine, it does both only once awaited, and the exception reaches
  // the awaiting caller.
  asio::awaitable<void> prepareSession(Uuid id, WebRTCSessionRole) override {
    prepared.push_back(id);
    if (failPrepare) throw std::runtime_error("prepare failed");
    co_return;
  }
  asio::awaitable<SessionOfferMessage> createOffer(Uuid, StreamQualityPreset,
                                                   std::optional<std::string>) override {
    co_return SessionOfferMessage{};
  }
  // Echoes the offer's session id, so the answer matches whichever session the caller is
  // negotiating; the SDP and the token are fixed.
  asio::awaitable<SessionAnswerMessage> applyRemoteOffer(SessionOfferMessage offer) override {
    SessionAnswerMessage answer;
    answer.sessionID = offer.sessionID;
    answer.sdp = "{\"dataPort\":9472}";
    answer.sessionToken = "ffff";
    co_return answer;
  }
  asio::awaitable<void> applyRemoteAnswer(SessionAnswerMessage) override { co_return; }
  asio::awaitable<void> addRemoteCandidate(ICECandidateMessage candidate) override {
    candidates.push_back(candidate);
    co_return;
  }
  // promoted is cleared before the two broadcasts, so code that reacts to idle or closed already
  // finds no authenticated connection. authenticatedConnection keeps its number.
  asio::awaitable<void> closeSession() override {
    ++closes;
    promoted = false;
    setConnection(ConnectionState::idle);
    setChannel(DataChannelState::closed);
    co_return;
  }
  asio::awaitable<void> sendInputCommand(InputCommandMessage) override { co_return; }
  void sendDataMessage(const DataChannelEnvelope& envelope) override {
    // failSendAfter counts the envelopes already stored: with 2, two sends succeed and the third
    // throws, leaving sent at two. While it is unset, an open channel accepts every send.
    if (channel != DataChannelState::open || (failSendAfter && sent.size() >= *failSendAfter)) {
      throw std::runtime_error("Data channel not open");
    }
    sent.push_back(envelope);
  }
  void configureControlChannelGuard(std::shared_ptr<ControlChannelGuard> configured) override {
    guard = std::move(configured);
  }
  EventStream<ReceivedDataMessage> receiveDataMessages() override { return received.subscribe(); }
  EventStream<ICECandidateMessage> localICECandidates() override {
    return iceCandidates.subscribe();
  }
  void attachVideoSource(std::shared_ptr<VideoFrameSource>) override {}
  void sendVideoFrame(const VideoFrameData&) override {}
  EventStream<SharedVideoFrame> receivedVideoFrames() override { return videoFrames.subscribe(); }
  StreamDiagnostics streamDiagnostics() const override { return diagnostics; }
  std::int64_t videoFrameSubscriberCount() const override { return 0; }
  EventStream<ConnectionState> connectionStateUpdates() override {
    return connectionStates.subscribeWith(connection);
  }
  EventStream<DataChannelState> dataChannelStateUpdates() override {
    return channelStates.subscribeWith(channel);
  }
  EventStream<DataChannelState> videoChannelStateUpdates() override {
    // Shares the broadcaster of the data channel, so setChannel reaches the subscribers of both.
    // Unlike the data channel's stream, this one is not handed the current state on subscribing.
    return channelStates.subscribe();
  }
  void configureVideoTransport(bool fragmentation, bool fec) override {
    videoTransport = {fragmentation, fec};
  }
  std::uint64_t videoBufferedAmount() const override { return buffered; }
  std::int64_t lastReportedClientLossPermille() const override { return lossPermille; }
  bool isAuthenticatedConnection(std::uint64_t generation) const override {
    // Compares the number alone and does not look at promoted: with the default of 1, connection 1
    // counts as authenticated before any promotion.
    return generation == authenticatedConnection;
  }
  bool hasAuthenticatedConnection() const override { return promoted; }
  // The state is set before the event goes out, so a subscriber woken by it already sees the
  // connection as authenticated. Each call succeeds, and the latest generation replaces the one
  // before.
  bool promoteConnection(std::uint64_t generation) override {
    promotions.push_back(generation);
    promoted = true;
    authenticatedConnection = generation;
    promotionEvents.send(generation);
    return true;
  }
  EventStream<std::uint64_t> connectionPromotions() override { return promotionEvents.subscribe(); }

  void setConnection(ConnectionState state) {
    connection = state;
    connectionStates.send(state);
  }
  void setChannel(DataChannelState state) {
    channel = state;
    channelStates.send(state);
  }
  std::vector<DataChannelMessageKind> sentKinds() const {
    std::vector<DataChannelMessageKind> kinds;
    for (auto& e : sent) kinds.push_back(e.kind);
    return kinds;
  }

  ConnectionState connection = ConnectionState::idle;
  PeerConnectionState peer = PeerConnectionState::new_;
  DataChannelState channel = DataChannelState::closed;
  StreamDiagnostics diagnostics;
  std::uint64_t buffered = 0;
  std::int64_t lossPermille = 0;
  std::vector<Uuid> prepared;
  std::vector<ICECandidateMessage> candidates;
  std::vector<std::uint64_t> promotions;
  // A connection of the current session has authenticated; closing the session ends that.
  bool promoted = false;
  std::vector<DataChannelEnvelope> sent;
  std::optional<std::size_t> failSendAfter;
  // A leftover of an earlier session until the coordinator configures (or clears) it.
  std::shared_ptr<ControlChannelGuard> guard =
      std::make_shared<ControlChannelGuard>(Uuid::random(), "stale");
  std::optional<std::pair<bool, bool>> videoTransport;
  bool failPrepare = false;
  int closes = 0;
  // The one connection that authenticated (the client's); messages of others are a stranger's.
  std::uint64_t authenticatedConnection = 1;
  Broadcaster<ReceivedDataMessage> received{64};
  Broadcaster<ICECandidateMessage> iceCandidates{8};
  Broadcaster<SharedVideoFrame> videoFrames{8};
  Broadcaster<ConnectionState> connectionStates{64};
  Broadcaster<DataChannelState> channelStates{64};
  Broadcaster<std::uint64_t> promotionEvents{8};
};

}  // namespace norvane::test
