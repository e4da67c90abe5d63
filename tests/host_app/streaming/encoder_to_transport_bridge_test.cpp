/*
 * Checks how encoded frames are turned into transport frames and handed to subscribers. The
 * encoded() helper builds frames from a sequence number, so a test can tell from what arrives
 * which frames were kept. Delivery needs an active bridge and a live subscription; each subscriber
 * reads from its own bounded queue, while the sent and dropped counters belong to the bridge.
 * Deactivating or destroying the bridge ends the subscriptions it gave out.
 */
#include "host_app/streaming/encoder_to_transport_bridge.h"

#include "streaming_test_support.h"

namespace norvane::streaming_test {
namespace {

EncodedFrame encoded(std::uint64_t seq, bool keyframe = false) {
  EncodedFrame frame;
  frame.codec = EncodedFrameCodec::hevc;
  frame.data = Bytes{0, 0, 0, 2, 0x26, static_cast<std::uint8_t>(seq)};
  frame.isKeyframe = keyframe;
  // The time base is 90000 ticks a second and frames lie 1500 ticks apart, so frame 7 is at 90000
  // + 10500 = 100500 ticks, about 1.117 s.
  frame.presentationTimestamp = MediaTime::of(90000 + static_cast<std::int64_t>(seq) * 1500, 90000);
  frame.duration = MediaTime::of(1500, 90000);
  frame.width = 2560;
  frame.height = 1440;
  frame.sequenceNumber = seq;
  // Parameter sets go with keyframes alone, which lets the conversion test also see the field stay
  // empty for a plain frame.
  if (keyframe) frame.parameterSets = Bytes{0, 0, 0, 1, 0x40, 0x01};
  frame.dynamicRange = StreamDynamicRange::hdr10;
  return frame;
}

TEST(EncoderToTransportBridgeTest, ConvertsEveryFieldAndDropsTheDuration) {
  const auto frame = encoded(7, true);
  const auto data = makeVideoFrameData(frame, 3);
  EXPECT_EQ(data.codec, VideoFrameData::VideoCodec::hevc);
  EXPECT_EQ(data.data, frame.data);
  EXPECT_TRUE(data.isKeyframe);
  EXPECT_DOUBLE_EQ(data.presentationTimestamp, (90000 + 7 * 1500) / 90000.0);
  EXPECT_EQ(data.width, 2560);
  EXPECT_EQ(data.height, 1440);
  EXPECT_EQ(data.sequenceNumber, 7u);
  EXPECT_EQ(data.parameterSets, frame.parameterSets);
  EXPECT_EQ(data.dynamicRange, StreamDynamicRange::hdr10);
  EXPECT_EQ(data.displayID, 3);
  auto h264 = encoded(1);
  h264.codec = EncodedFrameCodec::h264;
  EXPECT_EQ(makeVideoFrameData(h264, 0).codec, VideoFrameData::VideoCodec::h264);
  EXPECT_FALSE(makeVideoFrameData(h264, 0).parameterSets);
}

TEST(EncoderToTransportBridgeTest, ForwardsOnlyWhileActiveAndOnlyToSubscribers) {
  LogCapture log;
  EncoderToTransportBridge bridge("encoder-transport-bridge");
  EXPECT_EQ(bridge.sourceID(), "encoder-transport-bridge");
  auto subscriber = bridge.videoFrames();

  bridge.didEncode(encoded(1));
  EXPECT_FALSE(subscriber.tryNext());
  EXPECT_EQ(bridge.framesSent(), 0u);

  // Cancelling leaves the bridge with no consumer, the state in which an active bridge logs and
  // discards a frame without counting it as sent.
  subscriber.cancel();
  bridge.activate();
  EXPECT_TRUE(bridge.isActive());
  EXPECT_EQ(log.count("Transport bridge activated"), 1u);
  bridge.didEncode(encoded(2));
  bridge.didEncode(encoded(3));
  EXPECT_EQ(log.count("Bridge active but no consumer attached — frame discarded (seq=2)"), 1u);
  EXPECT_EQ(log.count("Bridge active but no consumer attached — frame discarded (seq=3)"), 1u);
  EXPECT_EQ(bridge.framesSent(), 0u);

  auto first = bridge.videoFrames();
  auto second = bridge.videoFrames();
  bridge.didEncode(encoded(4, true));
  bridge.didEncode(encoded(5));
  // Two frames to two subscribers give 2, not 4: frames are counted, not deliveries.
  EXPECT_EQ(bridge.framesSent(), 2u);
  auto a = first.tryNext(), b = second.tryNext();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());  // one shared copy of the bytes
  EXPECT_EQ((*a)->sequenceNumber, 4u);
  EXPECT_EQ((*a)->displayID, 0);
  EXPECT_EQ((*first.tryNext())->sequenceNumber, 5u);
  EXPECT_EQ((*second.tryNext())->sequenceNumber, 5u);
  EXPECT_EQ(
      log.count("First encoded frame forwarded to transport: 2560×1440, keyframe=true, seq=4"), 1u);
}

TEST(EncoderToTransportBridgeTest, AStalledSubscriberLosesItsOldestFramesAlone) {
  EncoderToTransportBridge bridge("b");
  bridge.activate();
  auto stalled = bridge.videoFrames();
  auto reader = bridge.videoFrames();
  for (std::uint64_t seq = 0; seq < 12; ++seq) {
    bridge.didEncode(encoded(seq));
    ASSERT_EQ((*reader.tryNext())->sequenceNumber, seq);
  }
  // A queue holds eight, so of frames 0 to 11 the stalled subscriber loses 0 to 3. The reader
  // empties its queue after each frame and adds no drops to the bridge's total.
  EXPECT_EQ(bridge.droppedFrames(), 4u);
  EXPECT_EQ(stalled.queuedCount(), 8u);
  EXPECT_EQ((*stalled.tryNext())->sequenceNumber, 4u);  // the newest eight are kept
}

TEST(EncoderToTransportBridgeTest, DeactivationEndsEverySubscriptionAndReactivationNeedsNewOnes) {
  LogCapture log;
  EncoderToTransportBridge bridge("b");
  bridge.activate();
  auto first = bridge.videoFrames();
  auto second = bridge.videoFrames();
  for (std::uint64_t seq = 0; seq < 10; ++seq) bridge.didEncode(encoded(seq));
  bridge.deactivate();
  EXPECT_FALSE(bridge.isActive());
  // Neither subscriber read during the ten frames, so each queue overflowed by two, and the total
  // sums both: 2 + 2 = 4.
  EXPECT_EQ(log.count("Transport bridge deactivated (dropped 4 frames total)"), 1u);
  // What was queued is still taken, then the iteration ends.
  std::size_t taken = 0;
  while (first.nextBlocking(std::chrono::milliseconds(100))) ++taken;
  EXPECT_EQ(taken, 8u);
  EXPECT_TRUE(first.isEnded());

  bridge.activate();
  // The ended subscriptions do not come back with activate(), so this frame finds no consumer.
  bridge.didEncode(encoded(20, true));
  EXPECT_EQ(log.count("Bridge active but no consumer attached — frame discarded (seq=20)"), 1u);
  auto again = bridge.videoFrames();
  bridge.didEncode(encoded(21));
  EXPECT_EQ((*again.tryNext())->sequenceNumber, 21u);
  // The first forward was logged once for the bridge's whole life.
  EXPECT_EQ(log.countStarting("First encoded frame forwarded to transport"), 1u);
}

TEST(EncoderToTransportBridgeTest, ReleasingTheBridgeEndsItsSubscriptions) {
  auto bridge = std::make_unique<EncoderToTransportBridge>("b");
  // This bridge was never activated, so its destruction alone must end the subscription; otherwise
  // a reader would wait for frames that cannot come.
  auto subscriber = bridge->videoFrames();
  bridge.reset();
  EXPECT_TRUE(subscriber.isEnded());
}

}  // namespace
}  // namespace norvane::streaming_test
