// The host's media gate as the session manager applies it: what becomes of each video frame, and
// decisions that must hold although a promotion happens between the look and the send.

#include <set>

#include "loopback_support.h"

namespace norvane::manager_test {
namespace {

class MediaGateTest : public FakeManagerFixture {
 public:
  void SetUp() override {
    provider->withGate = true;
    prepareOpenHostSession();
  }
  std::shared_ptr<FakeMediaGate> gate() const { return provider->gates.back(); }
  // Sends to a connection are refused once another one is promoted, as the LAN connection drops
  // every other connection when it promotes one.
  void dropConnectionsOnPromotion() {
    for (const auto& channel : {control(), video()}) {
      channel->setConnectionOpen([gate = gate()](std::uint64_t g) { return gate->isPromoted(g); });
    }
  }
};

TEST_F(MediaGateTest, EachRefusalHasItsResultAndTheThrowingSendItsText) {
  using Setup = std::function<void(MediaGateTest&)>;
  struct Case {
    const char* name;
    Setup setup;
    VideoFrameData frame;
    VideoSendResult result;
    std::string thrown;  // empty: sendVideoFrame returns
  };
  const Setup promoted = [](MediaGateTest& t) { t.gate()->promote(3); };
  const Setup keyframeSent = [promoted](MediaGateTest& t) {
    promoted(t);
    ASSERT_EQ(t.manager->trySendVideoFrame(frameOf(1000, true)), VideoSendResult::sent);
  };
  auto huge = frameOf(1000, true);
  huge.parameterSets = Bytes(70000, 1);  // longer than the 16-bit length field
  const std::vector<Case> cases{
      {"keyframe", promoted, frameOf(1000, true), VideoSendResult::sent, ""},
      {"delta after the keyframe", keyframeSent, frameOf(1000, false), VideoSendResult::sent, ""},
      {"channel not open",
       [promoted](MediaGateTest& t) {
         promoted(t);
         t.video()->setState(DataChannelState::closing);
       },
       frameOf(1000, true), VideoSendResult::channelClosed, "Data channel not available."},
      {"connection gone after two packets",
       [promoted](MediaGateTest& t) {
         promoted(t);
         t.manager->configureVideoTransport(true, true);
         t.video()->acceptSends(2);
       },
       frameOf(600000, true), VideoSendResult::channelClosed, "Data channel not available."},
      {"not promoted", [](MediaGateTest&) {}, frameOf(1000, true), VideoSendResult::notPromoted,
       "Data channel not available."},
      {"backpressure",
       [keyframeSent](MediaGateTest& t) {
         keyframeSent(t);
         t.video()->setBufferedAmount(WebRTCSessionManager::videoBackpressureLimitBytes + 1);
       },
       frameOf(1000, false), VideoSendResult::backpressure,
       "Invalid state: Video channel backpressure limit reached"},
      {"delta before any keyframe", promoted, frameOf(1000, false),
       VideoSendResult::awaitingKeyframe, std::string(videoAwaitingKeyframeDescription)},
      {"delta of another display", keyframeSent,
       [] {
         auto frame = frameOf(1000, false);
         frame.displayID = 1;
         return frame;
       }(),
       VideoSendResult::awaitingKeyframe, std::string(videoAwaitingKeyframeDescription)},
      {"too large to cut",
       [promoted](MediaGateTest& t) {
         promoted(t);
         t.manager->configureVideoTransport(true, false);
       },
       huge, VideoSendResult::tooLarge, "Invalid state: Video frame exceeds fragmentation limits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool throwing : {false, true}) {
      run(manager->closeSession());  // no packet options carried over
      prepareOpenHostSession();
      EXPECT_EQ(gate()->reserved, std::vector<std::string>{"video"});
      c.setup(*this);
      const auto sentBefore = manager->streamDiagnostics().framesSent;
      if (!throwing) {
        EXPECT_EQ(manager->trySendVideoFrame(c.frame), c.result);
      } else if (c.thrown.empty()) {
        EXPECT_NO_THROW(manager->sendVideoFrame(c.frame));
      } else {
        try {
          manager->sendVideoFrame(c.frame);
          ADD_FAILURE() << "no refusal";
        } catch (const WebRTCSessionError& e) {
          EXPECT_EQ(e.errorDescription(), c.thrown);
        }
      }
      // Only a frame that went out whole is counted.
      EXPECT_EQ(manager->streamDiagnostics().framesSent - sentBefore,
                c.result == VideoSendResult::sent ? 1u : 0u);
    }
  }
}

TEST_F(MediaGateTest, ADeltaFrameDecidedBeforeAPromotionNeverReachesTheNewConnection) {
  dropConnectionsOnPromotion();
  gate()->promote(1);
  ASSERT_EQ(manager->trySendVideoFrame(frameOf(1000, true, 1)), VideoSendResult::sent);
  ASSERT_EQ(manager->trySendVideoFrame(frameOf(1000, false, 2)), VideoSendResult::sent);

  // Connection 2 is promoted right after the sender looked at the gate and found connection 1
  // past its keyframe.
  gate()->afterNextLook([gate = gate()] { gate->promote(2); });
  EXPECT_EQ(manager->trySendVideoFrame(frameOf(1000, false, 3)), VideoSendResult::channelClosed);
  EXPECT_EQ(manager->trySendVideoFrame(frameOf(1000, false, 4)), VideoSendResult::awaitingKeyframe);
  ASSERT_EQ(manager->trySendVideoFrame(frameOf(1000, true, 5)), VideoSendResult::sent);
  ASSERT_EQ(manager->trySendVideoFrame(frameOf(1000, false, 6)), VideoSendResult::sent);

  const auto sent = video()->sent();
  const auto to = video()->sentTo();
  ASSERT_EQ(sent.size(), 4u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seqTo;
  for (std::size_t i = 0; i < sent.size(); ++i)
    seqTo.emplace_back(VideoFrameData::wireDecode(sent[i]).sequenceNumber, to[i].value_or(0));
  EXPECT_EQ(seqTo,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {2, 1}, {5, 2}, {6, 2}}));
}

TEST_F(MediaGateTest, AudioDecidedBeforeAPromotionNeverReachesTheNewConnection) {
  dropConnectionsOnPromotion();
  const AudioFrameMessage audio(1, 0.02, Bytes{1, 2, 3}, 48000, 2, "opus");
  const auto envelope = DataChannelEnvelope::audioFrame(audio, sessionID);
  EXPECT_THROW(manager->sendDataMessage(envelope), WebRTCSessionError);
  gate()->promote(1);
  manager->sendDataMessage(envelope);

  gate()->afterNextLook([gate = gate()] { gate->promote(2); });
  EXPECT_THROW(manager->sendDataMessage(envelope), WebRTCSessionError);
  manager->sendDataMessage(envelope);
  // Unsigned control kinds are no media: they go to whatever connection is current.
  manager->sendDataMessage(DataChannelEnvelope::ping(PingMessage{}));
  EXPECT_EQ(control()->sentTo(), (std::vector<std::optional<std::uint64_t>>{1, 2, std::nullopt}));
}

// Reports the connection's states to the manager, then runs a hook: the first point after a
// promotion switched the connection, before promoteConnection returned.
class HookedDelegate : public PeerConnectionDelegate {
 public:
  explicit HookedDelegate(std::weak_ptr<PeerConnectionDelegate> target)
      : target_(std::move(target)) {}

  void peerConnectionDidChangeConnectionState(PeerConnectionProtocol& c,
                                              PeerConnectionState s) override {
    if (auto t = target_.lock()) t->peerConnectionDidChangeConnectionState(c, s);
    if (auto hook = std::exchange(onConnected, nullptr);
        hook && s == PeerConnectionState::connected)
      hook();
  }
  void peerConnectionDidChangeICEConnectionState(PeerConnectionProtocol& c,
                                                 ICEConnectionState s) override {
    if (auto t = target_.lock()) t->peerConnectionDidChangeICEConnectionState(c, s);
  }
  void peerConnectionDidChangeICEGatheringState(PeerConnectionProtocol& c,
                                                ICEGatheringState s) override {
    if (auto t = target_.lock()) t->peerConnectionDidChangeICEGatheringState(c, s);
  }
  void peerConnectionDidGenerateICECandidate(PeerConnectionProtocol& c,
                                             const ICECandidate& candidate) override {
    if (auto t = target_.lock()) t->peerConnectionDidGenerateICECandidate(c, candidate);
  }
  void peerConnectionDidOpenDataChannel(PeerConnectionProtocol& c,
                                        std::shared_ptr<DataChannelProtocol> channel) override {
    if (auto t = target_.lock()) t->peerConnectionDidOpenDataChannel(c, std::move(channel));
  }

  // Set before the promotion; taken by the first report of a connected state.
  std::function<void()> onConnected;

 private:
  std::weak_ptr<PeerConnectionDelegate> target_;
};

class HookedLANProvider : public PeerConnectionProviding {
 public:
  explicit HookedLANProvider(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ProvidedPeerConnection makePeerConnection(
      const WebRTCConfiguration&, std::weak_ptr<PeerConnectionDelegate> delegate) override {
    hooked = std::make_shared<HookedDelegate>(std::move(delegate));
    LANFrameLimits limits;
    limits.discardTag = 0;
    auto connection =
        LANPeerConnection::create(executor_, std::nullopt, std::nullopt, hooked, limits);
    return {connection, connection};
  }

  std::shared_ptr<HookedDelegate> hooked;

 private:
  asio::any_io_executor executor_;
};

// The generation of the next ping the host hears.
std::uint64_t pingGeneration(EventStream<ReceivedDataMessage>& messages) {
  while (auto message = messages.nextBlocking(5s)) {
    if (message->envelope.kind == DataChannelMessageKind::ping)
      return message->connectionGeneration;
  }
  ADD_FAILURE() << "no ping arrived";
  return 0;
}

// Prepares a host session and answers an offer for it; returns the data port.
std::uint16_t answerAsHost(IoPool& pool, WebRTCSessionManager& host) {
  const Uuid sessionID = Uuid::random();
  spawn(pool.executor(), host.prepareSession(sessionID, WebRTCSessionRole::host)).get();
  SessionOfferMessage offer;
  offer.sessionID = sessionID;
  const auto answer = spawn(pool.executor(), host.applyRemoteOffer(offer)).get();
  return LANSessionDescriptor::decoded(answer.sdp).value().dataPort.value();
}

TEST(MediaGateLoopbackTest, ADeltaFrameSentWhileAPromotionIsUnderWayDoesNotReachTheNewConnection) {
  IoPool pool{2, "host-io"};
  auto provider = std::make_shared<HookedLANProvider>(pool.executor());
  auto host =
      WebRTCSessionManager::create(provider, WebRTCConfiguration::lanDefault, pool.executor());
  auto messages = host->receiveDataMessages();
  const std::uint16_t port = answerAsHost(pool, *host);

  loopback::RawPeer first(port);
  first.sendFrame(0, DataChannelEnvelope::ping(PingMessage{}).wireEncode());
  ASSERT_TRUE(host->promoteConnection(pingGeneration(messages)));
  host->sendVideoFrame(testFrame(1000, true, 1));
  host->sendVideoFrame(testFrame(1000, false, 2));

  loopback::RawPeer second(port);
  second.sendFrame(0, DataChannelEnvelope::ping(PingMessage{}).wireEncode());
  const std::uint64_t secondGeneration = pingGeneration(messages);
  // The encoder's next delta frame is sent the moment the connection switched.
  std::optional<std::string> refusal;
  provider->hooked->onConnected = [&] {
    try {
      host->sendVideoFrame(testFrame(1000, false, 3));
    } catch (const WebRTCSessionError& e) {
      refusal = e.errorDescription();
    }
  };
  ASSERT_TRUE(host->promoteConnection(secondGeneration));
  EXPECT_EQ(refusal, std::string(videoAwaitingKeyframeDescription));
  host->sendVideoFrame(testFrame(1000, true, 4));

  std::optional<loopback::RawFrame> raw;
  while ((raw = second.readFrame()) && raw->tag != 1) {
  }
  ASSERT_TRUE(raw);
  const auto decoded = VideoFrameData::wireDecode(raw->payload);
  EXPECT_EQ(decoded.sequenceNumber, 4u);
  EXPECT_TRUE(decoded.isKeyframe);
  spawn(pool.executor(), host->closeSession()).get();
}

// A raw peer that reads the video frames its connection carries, on its own thread, until the
// host ends the connection.
class VideoReader {
 public:
  struct Frame {
    std::uint64_t sequenceNumber;
    bool isKeyframe;
  };

  explicit VideoReader(std::uint16_t port) : peer_(port) {}
  ~VideoReader() {
    if (thread_.joinable()) thread_.join();
  }
  // Pings, so the host hears of the connection, and then reads.
  void start() {
    peer_.sendFrame(0, DataChannelEnvelope::ping(PingMessage{}).wireEncode());
    thread_ = std::thread([this] {
      while (auto raw = peer_.readFrame(60s)) {  // a hang guard; the host's close ends it
        if (raw->tag != 1) continue;
        const auto decoded = VideoFrameData::wireDecode(raw->payload);
        std::lock_guard lock(mutex_);
        frames_.push_back({decoded.sequenceNumber, decoded.isKeyframe});
      }
    });
  }
  void join() { thread_.join(); }
  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  loopback::RawPeer peer_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
};

// The sender reads the promotion without the connection's lock, so the promotions and the close
// here race its frames: each connection must get its frames in order from a keyframe on, none
// begun after it lost its promotion, and nothing may go once the session closed.
TEST(MediaGateLoopbackTest,
     FramesRacingPromotionsAndACloseKeepTheirOrderAndEndWithTheirConnection) {
  IoPool pool{2, "host-io"};
  auto provider = std::make_shared<LANPeerConnectionProvider>(pool.executor());
  auto host =
      WebRTCSessionManager::create(provider, WebRTCConfiguration::lanDefault, pool.executor());
  auto messages = host->receiveDataMessages();
  const std::uint16_t port = answerAsHost(pool, *host);

  // The sequence number of the latest send begun; a keyframe every 8 frames.
  std::atomic<std::uint64_t> begun{0};
  std::atomic<bool> stop{false};
  std::vector<VideoSendResult> results{VideoSendResult::sent};  // by sequence number, from 1
  std::thread sender([&] {
    for (std::uint64_t seq = 1; !stop; ++seq) {
      // The readers keep up; this only bounds what waits.
      while (host->videoBufferedAmount() > 1024 * 1024 && !stop) std::this_thread::sleep_for(1ms);
      begun = seq;
      results.push_back(host->trySendVideoFrame(testFrame(1000, seq % 8 == 1, seq)));
    }
  });

  constexpr int kConnections = 5;
  std::vector<std::unique_ptr<VideoReader>> readers;
  // Per connection, the latest send begun before the next promotion or the close returned.
  std::vector<std::uint64_t> endedAt;
  bool flowing = true;
  for (int i = 0; i < kConnections && flowing; ++i) {
    readers.push_back(std::make_unique<VideoReader>(port));
    readers.back()->start();
    flowing = host->promoteConnection(pingGeneration(messages));
    if (i > 0) endedAt.push_back(begun);
    // Frames flow on the new connection before the next one takes over.
    flowing = flowing && loopback::waitUntil([&] { return readers.back()->frames().size() >= 3; });
  }
  // The close ends every reader and, once the sender has gone on past it, the sender.
  spawn(pool.executor(), host->closeSession()).get();
  const std::uint64_t closedAt = begun;
  endedAt.push_back(closedAt);
  EXPECT_TRUE(loopback::waitUntil([&] { return begun > closedAt + 8; }));
  stop = true;
  sender.join();
  for (auto& reader : readers) reader->join();
  ASSERT_TRUE(flowing);

  std::set<std::uint64_t> delivered;
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i + 1));
    const auto frames = readers[static_cast<std::size_t>(i)]->frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.front().isKeyframe);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const std::uint64_t seq = frames[k].sequenceNumber;
      if (k > 0) {
        EXPECT_GT(seq, frames[k - 1].sequenceNumber);
      }
      EXPECT_LE(seq, endedAt[static_cast<std::size_t>(i)]);
      ASSERT_LT(seq, results.size());
      EXPECT_EQ(results[seq], VideoSendResult::sent) << seq;
      EXPECT_TRUE(delivered.insert(seq).second) << seq << " reached two connections";
    }
  }
  for (std::uint64_t seq = closedAt + 1; seq < results.size(); ++seq)
    EXPECT_EQ(results[seq], VideoSendResult::channelClosed) << seq;
}

}  // namespace
}  // namespace norvane::manager_test
