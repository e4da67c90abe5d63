// Sending and receiving video through the peer session manager, over scripted channels.

#include <cmath>
#include <limits>

#include "manager_test_support.h"
#include "transport/video_frame_fragment.h"

namespace norvane::manager_test {
namespace {

// The two leading bytes tell the packet kinds apart: "VF" is a whole frame, "VG" a fragment and
// "VH" the parity packet. The packet must have at least two bytes.
std::string magicOf(const Bytes& packet) {
  return std::string(packet.begin(), packet.begin() + 2);
}

class FakeProducer : public VideoFrameProducer {
 public:
  std::string sourceID() const override { return "fake-producer"; }
  bool isActive() const override { return true; }
  // Each call opens a new subscription, so the broadcaster's subscriber count shows whether the
  // manager is still pulling.
  VideoFrameStream videoFrames() override {
    ++subscriptions;
    return frames.subscribe();
  }
  void emit(const VideoFrameData& frame) {
    frames.send(std::make_shared<const VideoFrameData>(frame));
  }

  Broadcaster<SharedVideoFrame> frames{8};
  int subscriptions = 0;
};

// Implements only the base source interface and offers no frame stream, so the manager has nothing
// to pull from it.
class PassiveSource : public VideoFrameSource {
 public:
  std::string sourceID() const override { return "passive"; }
  bool isActive() const override { return false; }
};

class VideoSendTest : public FakeManagerFixture {
 protected:
  // The tests start with a prepared host session whose video channel is open, so a refusal comes
  // from the condition a test sets up.
  void SetUp() override { prepareOpenHostSession(); }
};

TEST_F(VideoSendTest, DeltaFramesStopAboveEightMiBKeyframesNever) {
  struct Case {
    std::uint64_t buffered;
    bool keyframe;
    bool sent;
  };
  // The limit is 8 * 1024 * 1024 = 8388608 bytes and is itself still allowed: a delta frame passes
  // at 8388608 and is refused at 8388609. Keyframes pass even with 2^40 bytes waiting.
  for (const auto& c :
       {Case{8388608, false, true}, Case{8388609, false, false}, Case{8388609, true, true},
        Case{1ull << 40, true, true}, Case{0, false, true}}) {
    video()->setBufferedAmount(c.buffered);
    video()->clearSent();
    try {
      manager->sendVideoFrame(frameOf(1000, c.keyframe));
      // Reached only when nothing was thrown, so a delta frame that slips past the limit fails
      // here.
      EXPECT_TRUE(c.sent) << c.buffered;
    } catch (const WebRTCSessionError& e) {
      EXPECT_FALSE(c.sent) << c.buffered;
      EXPECT_EQ(e.kind(), WebRTCSessionError::Kind::invalidState);
      EXPECT_STREQ(e.what(), "Invalid state: Video channel backpressure limit reached");
    }
    EXPECT_EQ(video()->sent().size(), c.sent ? 1u : 0u);
  }
  video()->setBufferedAmount(123);
  EXPECT_EQ(manager->videoBufferedAmount(), 123u);
}

TEST_F(VideoSendTest, PacketsFollowTheFragmentationAndParityOptions) {
  struct Case {
    bool fragmentation, fec;
    std::size_t packetBytes;
    std::vector<std::string> magics;
  };
  // Packets are limited to 262144 bytes. A frame of exactly that size still goes out whole, while
  // 600000 bytes need three fragments (600000 / 262144 is about 2.3), and parity adds a fourth
  // packet.
  const std::vector<Case> cases{
      {false, false, 600000, {"VF"}},
      {false, true, 600000, {"VF"}},  // parity without fragments is off
      {true, false, 262144, {"VF"}},
      {true, false, 600000, {"VG", "VG", "VG"}},
      {true, true, 600000, {"VG", "VG", "VG", "VH"}},
  };
  for (const auto& c : cases) {
    manager->configureVideoTransport(c.fragmentation, c.fec);
    video()->clearSent();
    const auto frame = frameOf(c.packetBytes, true);
    manager->sendVideoFrame(frame);
    const auto sent = video()->sent();
    std::vector<std::string> magics;
    for (const auto& p : sent) {
      magics.push_back(magicOf(p));
      // With fragmentation on, the limit covers the complete packet, header included. With it off,
      // the frame goes out as one packet of its full size.
      EXPECT_LE(p.size(), c.fragmentation ? 262144u : c.packetBytes);
    }
    EXPECT_EQ(magics, c.magics) << c.fragmentation << c.fec << c.packetBytes;
    // Also compares the bytes, not just the kinds: the fragments must equal what wirePackets()
    // yields, and a frame that fits in one packet must use the plain encoding.
    EXPECT_EQ(sent,
              frame.wirePackets(262144, c.fec && c.fragmentation).size() > 1 && c.fragmentation
                  ? frame.wirePackets(262144, c.fec)
                  : std::vector<Bytes>{frame.wireEncode()});
  }
}

TEST_F(VideoSendTest, AFrameThatCannotBeCutIsRefused) {
  manager->configureVideoTransport(true, true);
  auto frame = frameOf(1000, true);
  // A 16-bit length reaches 65535, so 70000 bytes of parameter sets cannot be described in a
  // fragment header.
  frame.parameterSets = Bytes(70000, 1);  // longer than the 16-bit length field
  try {
    manager->sendVideoFrame(frame);
    ADD_FAILURE();
  } catch (const WebRTCSessionError& e) {
    EXPECT_STREQ(e.what(), "Invalid state: Video frame exceeds fragmentation limits");
  }
  // The frame is refused as a whole before its first packet goes out, so the receiver is not left
  // with a partial frame.
  EXPECT_TRUE(video()->sent().empty());
  EXPECT_EQ(manager->streamDiagnostics().framesSent, 0u);
}

TEST_F(VideoSendTest, SentFramesAreCountedAndTheFirstIsLoggedOnce) {
  LogCapture log;
  manager->configureVideoTransport(true, true);
  manager->sendVideoFrame(frameOf(600000, true, 1));
  manager->sendVideoFrame(frameOf(1000, false, 2));
  const auto d = manager->streamDiagnostics();
  std::uint64_t total = 0;
  // bytesSent counts what went over the channel, headers and the parity packet included, so it is
  // larger than the sum of the two frame sizes.
  for (const auto& p : video()->sent()) total += p.size();
  EXPECT_EQ(d.framesSent, 2u);
  EXPECT_EQ(d.bytesSent, total);
  EXPECT_TRUE(d.lastFrameSentAt);
  // The logged size covers the first frame's four packets together, not just its first packet.
  const auto firstBytes = frameOf(600000, true, 1).wirePackets(262144, true);
  std::uint64_t firstTotal = 0;
  for (const auto& p : firstBytes) firstTotal += p.size();
  EXPECT_EQ(log.count("First video frame sent over TCP: " + std::to_string(firstTotal) + " bytes"),
            1u);
  // Matches by prefix, so a second line with another size, for the 1000-byte frame, would be
  // noticed too.
  EXPECT_EQ(log.countStarting("First video frame sent over TCP"), 1u);

  // A new session logs its first frame again; the diagnostics start afresh.
  run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
  EXPECT_EQ(manager->streamDiagnostics(), StreamDiagnostics{});
}

TEST_F(VideoSendTest, APacketTheChannelRefusesStopsTheFrameUncounted) {
  manager->configureVideoTransport(true, true);
  // The frame needs four packets, three fragments and one parity, so the channel gives out halfway
  // through it.
  video()->acceptSends(2);
  try {
    manager->sendVideoFrame(frameOf(600000, true));
    ADD_FAILURE();
  } catch (const WebRTCSessionError& e) {
    EXPECT_EQ(e.kind(), WebRTCSessionError::Kind::dataChannelUnavailable);
  }
  // The two accepted packets cannot be taken back. The frame still does not count as sent, because
  // framesSent goes up only when the whole frame went out.
  EXPECT_EQ(video()->sent().size(), 2u);
  EXPECT_EQ(manager->streamDiagnostics().framesSent, 0u);

  video()->setState(DataChannelState::closing);
  video()->acceptSends(-1);
  // A channel that is closing refuses even a small keyframe.
  EXPECT_THROW(manager->sendVideoFrame(frameOf(100, true)), WebRTCSessionError);
}

TEST_F(VideoSendTest, ClientLossReportsAreClamped) {
  // Loss is given in thousandths, so the stored value is kept within 0 to 1000: -5 becomes 0, 1200
  // becomes 1000 and 37 is kept.
  for (auto [given, stored] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{-5, 0}, {1200, 1000}, {37, 37}}) {
    manager->recordClientLossReport(given);
    EXPECT_EQ(manager->lastReportedClientLossPermille(), stored);
  }
  run(manager->closeSession());
  // Closing the session resets the report, so the next session does not start from the old
  // client's loss.
  EXPECT_EQ(manager->lastReportedClientLossPermille(), 0);
}

TEST_F(VideoSendTest, AttachedProducersAreForwardedUntilDetached) {
  LogCapture log;
  auto producer = std::make_shared<FakeProducer>();
  manager->attachVideoSource(producer);
  EXPECT_EQ(log.count("Video source attached: fake-producer"), 1u);
  EXPECT_TRUE(manager->mediaChannelReadiness().videoTrackAttached);
  // Lets the forwarding loop subscribe to the producer before the first frame is emitted.
  poll();

  // A refused frame (backpressure) is lost and the next one still goes out.
  producer->emit(frameOf(100, false, 1));
  poll();
  // 9000000 is above the limit of 8388608, so the delta frame with sequence number 2 is refused.
  // The forwarding loop must survive the exception that sendVideoFrame() throws for it.
  video()->setBufferedAmount(9000000);
  producer->emit(frameOf(100, false, 2));
  poll();
  video()->setBufferedAmount(0);
  producer->emit(frameOf(100, false, 3));
  poll();
  auto sent = video()->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(VideoFrameData::wireDecode(sent[0]).sequenceNumber, 1u);
  // Frame 2 is dropped, not queued for later: frame 3 follows directly after frame 1.
  EXPECT_EQ(VideoFrameData::wireDecode(sent[1]).sequenceNumber, 3u);

  manager->attachVideoSource(nullptr);
  poll();
  EXPECT_EQ(log.count("Video source detached"), 1u);
  EXPECT_FALSE(manager->mediaChannelReadiness().videoTrackAttached);
  // Detaching must also end the subscription. A loop left running would go on sending frames from
  // a source the manager no longer names.
  EXPECT_EQ(producer->frames.subscriberCount(), 0u);
  producer->emit(frameOf(100, false, 4));
  poll();
  EXPECT_EQ(video()->sent().size(), 2u);

  // A plain source is stored and named, and nothing is pulled from it.
  manager->attachVideoSource(std::make_shared<PassiveSource>());
  EXPECT_EQ(log.count("Video source attached: passive"), 1u);
  EXPECT_TRUE(manager->mediaChannelReadiness().videoTrackAttached);

  // Closing forgets the source and ends the pulling.
  manager->attachVideoSource(producer);
  // The subscription is made by the loop and not by attachVideoSource() itself, so it has to be
  // polled before the count is checked.
  poll();
  EXPECT_EQ(producer->frames.subscriberCount(), 1u);
  run(manager->closeSession());
  poll();
  EXPECT_EQ(producer->frames.subscriberCount(), 0u);
  EXPECT_FALSE(manager->mediaChannelReadiness().videoTrackAttached);
}

class VideoReceiveTest : public FakeManagerFixture {
 protected:
  void SetUp() override {
    run(manager->prepareSession(sessionID, WebRTCSessionRole::client));
    channel = std::make_shared<FakeDataChannel>("video");
    // The client does not create the video channel; it gets it from the remote side, which this
    // call plays.
    provider->last()->openRemoteChannel(channel);
  }
  // Sends the frame as one whole packet. Tests that need fragments pass wirePackets() output to
  // the channel directly.
  void receive(const VideoFrameData& frame) { channel->receive(frame.wireEncode()); }

  std::shared_ptr<FakeDataChannel> channel;
};

TEST_F(VideoReceiveTest, SequenceGapsFeedASmoothedLossEstimate) {
  for (std::uint64_t seq : {1, 2, 3}) receive(frameOf(100, false, seq));
  EXPECT_EQ(manager->recentVideoLossPermille(), 0);
  receive(frameOf(100, false, 10));  // 6 missing: E = 0.6
  receive(frameOf(100, false, 20));  // 9 missing: E = 0.9 * 0.6 + 0.9 = 1.44
  // The estimate E turns into a share as E / (E + 1): 1.44 / 2.44 is about 0.590, so 590 permille.
  // The first gap alone would have given 0.6 / 1.6, or 375.
  EXPECT_EQ(manager->recentVideoLossPermille(),
            static_cast<std::int64_t>(std::round(1.44 / 2.44 * 1000)));
  const auto before = manager->recentVideoLossPermille();
  // A repeated number and one that goes backwards are not gaps, so they leave the estimate alone.
  // They still count as received frames: 3 + 2 + 2 = 7.
  receive(frameOf(100, false, 20));
  receive(frameOf(100, false, 5));
  EXPECT_EQ(manager->recentVideoLossPermille(), before);
  EXPECT_EQ(manager->streamDiagnostics().framesReceived, 7u);
}

TEST_F(VideoReceiveTest, CountsCachesAndReplaysFramesToLateSubscribers) {
  LogCapture log;
  auto key = frameOf(495, true, 100);
  key.parameterSets = Bytes{0, 0, 0, 1, 0x67};  // the packet is 500 bytes
  receive(key);
  EXPECT_EQ(log.count("First video bytes received: 500 bytes, codec=0, seq=100"), 1u);
  EXPECT_EQ(
      log.count("Video frame arrived but nobody subscribes to received frames (framesReceived=1) — "
                "subscribers not yet registered or were cancelled"),
      1u);
  {
    // Lives only in this block, so its subscription is gone before the next one registers; the
    // later log line therefore says total=1.
    auto subscriber = manager->receivedVideoFrames();
    auto got = drain(subscriber);
    ASSERT_EQ(got.size(), 1u);  // the latest frame is the keyframe itself: once
    EXPECT_EQ(*got[0], key);
  }
  receive(frameOf(300, false, 101));
  auto late = manager->receivedVideoFrames();
  auto got = drain(late);
  // A late subscriber gets the last keyframe first and then the latest frame, so it has something
  // to start decoding from without waiting for a new keyframe.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->sequenceNumber, 100u);
  EXPECT_EQ(got[1]->sequenceNumber, 101u);
  EXPECT_EQ(
      log.count(
          "receivedVideoFrames: subscriber registered (total=1, replaying 2 cached frame(s))"),
      1u);

  receive(frameOf(300, false, 102));
  got = drain(late);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->sequenceNumber, 102u);

  const auto d = manager->streamDiagnostics();
  EXPECT_EQ(d.framesReceived, 3u);
  EXPECT_EQ(d.keyframesReceived, 1u);
  // The three packets add up to 500 + 300 + 300 = 1100 bytes. Replayed frames do not count again.
  EXPECT_EQ(d.bytesReceived, 1100u);
  EXPECT_EQ(d.receivingState, VideoReceivingState::receiving);
  EXPECT_TRUE(d.firstFrameReceivedAt && d.lastFrameReceivedAt);

  // Closing drops the caches.
  run(manager->closeSession());
  auto afterClose = manager->receivedVideoFrames();
  EXPECT_TRUE(drain(afterClose).empty());
}

TEST_F(VideoReceiveTest, IncompleteBadAndNonFiniteFramesAreNotCounted) {
  LogCapture log;
  auto subscriber = manager->receivedVideoFrames();
  const auto packets = frameOf(600000, true, 5).wirePackets(262144, true);
  ASSERT_EQ(packets.size(), 4u);
  channel->receive(packets[0]);
  channel->receive(packets[1]);
  // Two of three fragments are not yet a frame, so nothing at all has changed in the diagnostics.
  EXPECT_EQ(manager->streamDiagnostics(), StreamDiagnostics{});

  // The parity packet completes the frame with its missing fragment; the completing packet's
  // length is what is counted.
  channel->receive(packets[3]);
  EXPECT_EQ(manager->streamDiagnostics().framesReceived, 1u);
  EXPECT_EQ(manager->streamDiagnostics().bytesReceived, packets[3].size());
  ASSERT_EQ(drain(subscriber).size(), 1u);

  // Starts with none of the known packet markers, so decoding fails. This is logged, and the
  // channel goes on working for the next packet.
  channel->receive(Bytes{'X', 'X', 1, 2, 3});
  EXPECT_EQ(log.countStarting("Failed to decode video frame: "), 1u);
  auto bad = frameOf(100, false, 6);
  // The packet itself decodes; it is the timestamp check afterwards that drops the frame, which is
  // why a different log line is expected.
  bad.presentationTimestamp = std::numeric_limits<double>::quiet_NaN();
  receive(bad);
  EXPECT_EQ(log.count("Dropped video frame with non-finite presentationTimestamp"), 1u);
  // Still the one reassembled frame: neither the undecodable packet nor the dropped frame was
  // counted.
  EXPECT_EQ(manager->streamDiagnostics().framesReceived, 1u);
  EXPECT_TRUE(drain(subscriber).empty());
}

TEST_F(VideoReceiveTest, APartialFrameDoesNotOutliveItsSession) {
  // Sequence numbers restart with every encoder, so fragments left from one session must not
  // complete a frame of the next.
  const auto packets = frameOf(600000, true, 5).wirePackets(262144, true);
  ASSERT_EQ(packets.size(), 4u);
  channel->receive(packets[0]);
  channel->receive(packets[1]);
  // The new session must discard the two fragments collected above. The new channel is opened as
  // the setup does it.
  run(manager->prepareSession(sessionID, WebRTCSessionRole::client));
  channel = std::make_shared<FakeDataChannel>("video");
  provider->last()->openRemoteChannel(channel);
  auto subscriber = manager->receivedVideoFrames();
  // With fragments 0 and 1 still held, this parity packet would complete frame 5, as it does in
  // the test above. On its own it must yield nothing.
  channel->receive(packets[3]);
  EXPECT_TRUE(drain(subscriber).empty());
  EXPECT_EQ(manager->streamDiagnostics().framesReceived, 0u);
}

TEST_F(VideoSendTest, TheHostNeverReassemblesVideoItIsSent) {
  LogCapture log;
  auto subscriber = manager->receivedVideoFrames();
  // A complete set of fragments with parity, followed by a whole frame: on a client either would
  // produce a frame, but a host session must ignore both.
  for (const auto& packet : frameOf(600000, true, 5).wirePackets(262144, true))
    video()->receive(packet);
  video()->receive(frameOf(100, false, 6).wireEncode());
  EXPECT_TRUE(drain(subscriber).empty());
  EXPECT_EQ(manager->streamDiagnostics().framesReceived, 0u);
  EXPECT_EQ(log.countStarting("First video bytes received"), 0u);
}

TEST_F(VideoReceiveTest, OpeningTheChannelWaitsForTheFirstFrameOnlyFromIdle) {
  // The first report moves the state from idle to waitingForFirstFrame. The same report after a
  // frame has arrived must not throw the state back from receiving.
  channel->setState(DataChannelState::open);
  EXPECT_EQ(manager->streamDiagnostics().receivingState, VideoReceivingState::waitingForFirstFrame);
  receive(frameOf(100, false, 1));
  channel->setState(DataChannelState::open);
  EXPECT_EQ(manager->streamDiagnostics().receivingState, VideoReceivingState::receiving);

  // Once the session is replaced, the old channel's reports are ignored.
  run(manager->prepareSession(sessionID, WebRTCSessionRole::client));
  auto states = manager->videoChannelStateUpdates();
  // Discards whatever the new subscription already holds, so that the check below sees only what
  // the old channel causes.
  drain(states);
  channel->setState(DataChannelState::closed);
  EXPECT_TRUE(drain(states).empty());
  // The replaced session started again at idle, and the old channel's closed report must not
  // change that.
  EXPECT_EQ(manager->streamDiagnostics().receivingState, VideoReceivingState::idle);
}

}  // namespace
}  // namespace norvane::manager_test
