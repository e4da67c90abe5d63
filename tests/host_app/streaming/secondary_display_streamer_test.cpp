/*
 * Drives one secondary display's streamer against fakes that write into a shared call log, and
 * checks the order in which encoder, bridge and capture are set up and taken down. The frame tests
 * follow the other path: the fake encoder hands a frame to the receiver the streamer registered,
 * and it ends at the fake session manager, which records it or throws a scripted refusal. Both
 * need a start first, because that registers the receiver; the start also asks for a keyframe, so
 * they reset the request counter before counting.
 */
#include "host_app/streaming/secondary_display_streamer.h"

#include "streaming_test_support.h"

namespace norvane::streaming_test {
namespace {

// Stands in for the capture-to-encoder bridge.
class RecordingCaptureBridge : public CaptureFrameReceiver {
 public:
  void didCaptureFrame(const CapturedFrame&, const std::string&) override {}
};

// Members are built in the order written: the log before the two fakes that take it, and the
// streamer after everything its constructor and its bridge factory use.
struct StreamerFixture : ::testing::Test {
  std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>(calls);
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>(calls);
  std::shared_ptr<FakeSessionManager> manager = std::make_shared<FakeSessionManager>();
  std::shared_ptr<EncoderPipelineProtocol> bridgedEncoder;
  SecondaryDisplayStreamer streamer{2,
                                    "display-7",
                                    manager,
                                    capture,
                                    encoder,
                                    [this](const std::shared_ptr<EncoderPipelineProtocol>& e) {
                                      // Goes into the same log as the fakes' entries, so a test
                                      // sees that the bridge is made between the encoder's start
                                      // and the capture's.
                                      calls->add("makeCaptureBridge");
                                      bridgedEncoder = e;
                                      return std::make_shared<RecordingCaptureBridge>();
                                    }};
  DisplayDescriptor display{.id = "display-7", .name = "Side"};
};

// Both rounds use one streamer, so the second also shows that it starts again after a stop. Each
// take empties the log, which leaves only the stop's calls for the second comparison.
TEST_F(StreamerFixture, StartsEncoderBeforeCaptureAndNeverAllowsHighResolution) {
  LogCapture log;
  for (auto [codec, range, text] :
       std::vector<std::tuple<EncodedFrameCodec, StreamDynamicRange, std::string>>{
           {EncodedFrameCodec::hevc, StreamDynamicRange::hdr10, "HDR10"},
           {EncodedFrameCodec::h264, StreamDynamicRange::sdr, "SDR"}}) {
    streamer.start(display, StreamQualityPreset::quality, codec, range);
    const std::string r(rawValue(range));
    EXPECT_EQ(calls->take(),
              (std::vector<std::string>{
                  "encoder.setReceiver",
                  "encoder.configure display-7 quality " + std::string(rawValue(codec)) + " " + r,
                  "encoder.start",
                  "makeCaptureBridge",
                  "capture.setReceiver",
                  "capture.start display-7 quality highRes=false " + r,
              }));
    EXPECT_EQ(log.count("Secondary display display-7 streaming as wireID 2 (" + text + ")"), 1u);
    EXPECT_EQ(bridgedEncoder, encoder);
    EXPECT_EQ(encoder->keyframeRequests.load(),
              1);  // the client's decoder starts from the first frame
    // The counter adds up over the rounds: without this the second round would read 2.
    encoder->keyframeRequests = 0;
    EXPECT_TRUE(streamer.hasCaptureBridge());
    EXPECT_FALSE(capture->receiver_.expired());  // the streamer keeps the bridge alive

    streamer.stop();
    // Capture goes down before the encoder, the reverse of the start, and each receiver is cleared
    // only after its source has stopped.
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"capture.stop", "capture.clearReceiver",
                                                       "encoder.stop", "encoder.clearReceiver"}));
    EXPECT_FALSE(streamer.hasCaptureBridge());
  }
}

// A start that throws is not rolled back: when capture fails as the last step, the encoder keeps
// running and the bridge stays.
TEST_F(StreamerFixture, StartFailuresReachTheCallerAndDoneStepsStay) {
  capture->failStart = true;
  EXPECT_THROW(streamer.start(display, StreamQualityPreset::balanced, EncodedFrameCodec::h264,
                              StreamDynamicRange::sdr),
               CaptureEngineError);
  EXPECT_TRUE(encoder->isEncoding());
  EXPECT_TRUE(streamer.hasCaptureBridge());

  // The capture is still set to fail, so getting an EncoderError here shows that configuring comes
  // before the capture's start.
  encoder->failConfigure = true;
  calls->take();
  EXPECT_THROW(streamer.start(display, StreamQualityPreset::balanced, EncodedFrameCodec::h264,
                              StreamDynamicRange::sdr),
               EncoderError);
  const auto done = calls->take();
  // Searching at position 0 only makes this a prefix test. The fake logs the configure before it
  // throws, so finding it last means nothing was called after the failure.
  EXPECT_EQ(done.back().rfind("encoder.configure", 0), 0u);
}

TEST_F(StreamerFixture, FramesGoStraightToTheSessionTaggedWithTheWireIdentifier) {
  streamer.start(display, StreamQualityPreset::balanced, EncodedFrameCodec::h264,
                 StreamDynamicRange::sdr);
  encoder->keyframeRequests = 0;  // the start's own
  // One refusal for three frames: number 0 is thrown back, 1 and 2 are recorded. Unlike a hold for
  // a keyframe, this refusal must not make the streamer ask for one.
  manager->refusals.push_back(
      WebRTCSessionError::invalidState("Video channel backpressure limit reached"));
  encoder->encodeNext(true);
  encoder->encodeNext();
  encoder->encodeNext();
  const auto frames = manager->frames();
  ASSERT_EQ(frames.size(), 2u);  // the refused one is lost, the next ones still go
  EXPECT_EQ(frames[0].sequenceNumber, 1u);
  EXPECT_EQ(frames[0].displayID, 2);
  EXPECT_EQ(frames[1].displayID, 2);
  EXPECT_EQ(encoder->keyframeRequests, 0);
}

TEST_F(StreamerFixture, DeltaFramesHeldForAKeyframeAskTheEncoderForOneOnce) {
  streamer.start(display, StreamQualityPreset::balanced, EncodedFrameCodec::h264,
                 StreamDynamicRange::sdr);
  encoder->keyframeRequests = 0;  // the start's own
  const auto held = WebRTCSessionError::invalidState(std::string(videoAwaitingKeyframeReason));
  ASSERT_EQ(held.errorDescription(), videoAwaitingKeyframeDescription);
  // Deltas given straight to the receiver bypass encodeNext, so they take no sequence number and
  // leave a pending keyframe request in place.
  auto receiver = encoder->receiver();
  ASSERT_TRUE(receiver);
  EncodedFrame delta;
  delta.data = Bytes{0, 0, 0, 1, 0x41};

  // Deltas still in the encoder's pipeline are held: one request for all of them.
  manager->refusals = {held, held, held};
  for (int i = 0; i < 3; ++i) receiver->didEncode(delta);
  EXPECT_EQ(encoder->keyframeRequests, 1);
  EXPECT_TRUE(encoder->encodeNext().isKeyframe);
  encoder->encodeNext();
  // The three refusals are used up, so the keyframe and the frame after it are recorded; the held
  // deltas never are.
  EXPECT_EQ(manager->frames().size(), 2u);

  // Once a keyframe went through, a later hold asks again.
  manager->refusals = {held};
  receiver->didEncode(delta);
  EXPECT_EQ(encoder->keyframeRequests, 2);
}

}  // namespace
}  // namespace norvane::streaming_test
