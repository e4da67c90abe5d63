/*
 * Tests the video encoder at two levels. One fixture drives real libx264 and libx265 sessions and
 * checks the delivered frames, their parameter sets and what ffprobe decodes from them. The other
 * puts a scripted factory and session behind the same encoder, so creation failures, refused
 * submissions and failed outputs can be produced on demand. In both, a test configures, starts,
 * submits frames and then reads the collecting receiver and the encoder's diagnostics; the
 * scripted tests also read a log shared by the factory and its sessions.
 */
#include "encode_engine/libav_video_encoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "encode_engine/libav_codec_session.h"
#include "encoder_test_support.h"
#include "logging/logger.h"

// libx265 keeps a few small allocations until process exit.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its C name, so it has to keep C linkage and this exact
  // signature.
  return "leak:libx265\n";
}

namespace norvane {
namespace {

using test::CollectingReceiver;
using test::nalTypes;
using test::patternFrame;

DisplayDescriptor display(double w, double h) {
  DisplayDescriptor d;
  d.id = "1";
  d.name = "Test";
  d.pixelSize = {w, h};
  d.frame = {{0, 0}, {w, h}};
  d.isPrimary = d.isActive = true;
  return d;
}

std::string tempPath(const std::string& name) {
  // The process id keeps test processes that run at the same time from writing to one file.
  return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid())))
      .string();
}

// Real libx264 / libx265 sessions at a small size.
class LibavEncoderTest : public ::testing::Test {
 protected:
  std::shared_ptr<LibavVideoEncoder> encoder = std::make_shared<LibavVideoEncoder>();
  std::shared_ptr<CollectingReceiver> receiver = std::make_shared<CollectingReceiver>();
  FrameBufferPool pool{4};

  void SetUp() override { encoder->setEncodedFrameReceiver(receiver); }

  // `first` carries the pattern and the timestamps on from an earlier call: a count of 10 with
  // first 20 sends indexes 20 to 29.
  void encode(int count, int width, int height, int first = 0) {
    for (int i = first; i < first + count; ++i)
      encoder->encodeFrame(patternFrame(pool, width, height, i));
  }
};

TEST_F(LibavEncoderTest, H264FramesHaveTheTransportFormAndDecodeWithFfprobe) {
  encoder->configure(display(640, 360), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  EXPECT_EQ(encoder->encoderName(), "libx264");
  encoder->startEncoding();
  encode(20, 640, 360);
  // Asked for after indexes 0 to 19, so the keyframe has to be frame 20.
  encoder->forceKeyframe();
  encode(10, 640, 360, 20);
  encoder->stopEncoding();

  // Read only after stopEncoding, by which time all 30 frames must have been delivered.
  const auto frames = receiver->snapshot();
  ASSERT_EQ(frames.size(), 30u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.sequenceNumber, i);
    EXPECT_EQ(f.codec, EncodedFrameCodec::h264);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 360);
    EXPECT_EQ(f.presentationTimestamp, MediaTime::of(static_cast<std::int64_t>(i), 30));
    EXPECT_EQ(f.duration, MediaTime::of(1, 30));
    // Frame data is length-prefixed, while the parameter sets further down are in Annex B form.
    const auto types = nalTypes(f, f.data, false);
    ASSERT_FALSE(types.empty());
    for (int t : types)
      EXPECT_TRUE(t == 1 || t == 5 || t == 6) << t;  // slices and SEI, never SPS/PPS
    const bool keyframe = i == 0 || i == 20;
    EXPECT_EQ(f.isKeyframe, keyframe);
    // Type 5 is an IDR slice, so the flag on the frame has to agree with what the bitstream really
    // holds.
    EXPECT_EQ(std::count(types.begin(), types.end(), 5) > 0, keyframe);
    if (keyframe) {
      ASSERT_TRUE(f.parameterSets);
      // SPS (7) and then PPS (8), with nothing else among the parameter sets.
      EXPECT_EQ(nalTypes(f, *f.parameterSets, true), (std::vector<int>{7, 8}));
      EXPECT_EQ(Bytes(f.parameterSets->begin(), f.parameterSets->begin() + 4), (Bytes{0, 0, 0, 1}));
    } else {
      EXPECT_FALSE(f.parameterSets);
    }
  }
  const auto diag = encoder->encoderDiagnostics();
  EXPECT_EQ(diag.encodedFrames, 30u);
  EXPECT_EQ(diag.keyframes, 2u);
  EXPECT_TRUE(diag.lastEncodeTimestamp);

  const std::string path = tempPath("h264.264");
  test::writeAnnexB(path, frames);
  // Decoding all 30 frames shows that the stream stands on its own once the parameter sets are
  // back in front of the keyframes.
  EXPECT_EQ(test::probeDecodedFrames(path, "h264"), "640,360,30\n");
  std::filesystem::remove(path);
}

TEST_F(LibavEncoderTest, OddDisplaySizeEncodesAtTheEvenSizeBelow) {
  encoder->configure(display(641, 361), StreamQualityPreset::ultra, EncodedFrameCodec::h264);
  // 4:2:0 chroma covers two pixels each way, so 641x361 comes down to 640x360.
  EXPECT_EQ(encoder->encoderDiagnostics().configuredWidth, 640);
  EXPECT_EQ(encoder->encoderDiagnostics().configuredHeight, 360);
  encoder->startEncoding();
  // Frames of another size (a capture that did not scale) are scaled to the session's size.
  encode(3, 320, 180);
  encoder->stopEncoding();
  const auto frames = receiver->snapshot();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].width, 640);
  const std::string path = tempPath("odd.264");
  test::writeAnnexB(path, frames);
  EXPECT_EQ(test::probeDecodedFrames(path, "h264"), "640,360,3\n");
  std::filesystem::remove(path);
}

TEST_F(LibavEncoderTest, BitrateChangeAppliesToTheRunningSession) {
  encoder->configure(display(640, 360), StreamQualityPreset::ultra, EncodedFrameCodec::h264);
  encoder->startEncoding();
  encode(30, 640, 360);
  encoder->setBitrate(150000);
  EXPECT_EQ(encoder->encoderDiagnostics().configuredBitrate, 150000);
  encode(60, 640, 360, 30);
  encoder->stopEncoding();
  const auto frames = receiver->snapshot();
  ASSERT_EQ(frames.size(), 90u);
  // Sums the payload bytes of frames `from` up to but not including `to`.
  auto bytes = [&](std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += frames[i].data.size();
    return n;
  };
  // Same content, far fewer bytes once the new rate has settled; no keyframe was needed for it.
  EXPECT_LT(bytes(60, 90) * 4, bytes(1, 30));
  // Starts at 1 because the first frame of a session is a keyframe anyway.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(frames[i].isKeyframe) << i;
}

TEST_F(LibavEncoderTest, HevcKeyframesCarryVpsSpsPpsAndDecode) {
  encoder->configure(display(320, 240), StreamQualityPreset::balanced, EncodedFrameCodec::hevc);
  EXPECT_EQ(encoder->encoderDiagnostics().configuredCodec, EncodedFrameCodec::hevc);
  encoder->startEncoding();
  encode(5, 320, 240);
  encoder->forceKeyframe();
  encode(5, 320, 240, 5);
  encoder->stopEncoding();
  const auto frames = receiver->snapshot();
  ASSERT_EQ(frames.size(), 10u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.codec, EncodedFrameCodec::hevc);
    // Frame 0 opens the stream and frame 5 is the first one after forceKeyframe.
    EXPECT_EQ(f.isKeyframe, f.sequenceNumber == 0 || f.sequenceNumber == 5) << f.sequenceNumber;
    EXPECT_EQ(f.parameterSets.has_value(), f.isKeyframe);
    if (f.parameterSets) {
      // VPS, SPS and PPS, in that order.
      EXPECT_EQ(nalTypes(f, *f.parameterSets, true), (std::vector<int>{32, 33, 34}));
    }
    // Types below 32 are slices, 39 and 40 are prefix and suffix SEI. A parameter set (32 to 34)
    // left in the frame data would fail here.
    for (int t : nalTypes(f, f.data, false)) EXPECT_TRUE(t < 32 || t == 39 || t == 40) << t;
  }
  const std::string path = tempPath("hevc.265");
  test::writeAnnexB(path, frames);
  EXPECT_EQ(test::probeDecodedFrames(path, "hevc"), "320,240,10\n");
  std::filesystem::remove(path);
}

TEST(VideoEncoderCapabilities, NoHardwareHevcWithoutADevice) {
  // These machines have VAAPI and NVENC compiled in but no device; libx265 never counts.
  if (std::filesystem::exists("/dev/dri") || std::filesystem::exists("/dev/nvidia0")) GTEST_SKIP();
  EXPECT_FALSE(VideoEncoderCapabilities::supportsHardwareHEVCEncode());
}

// A scripted session: records what it was asked and answers as told.
struct FakeSession : CodecSession {
  // Held by shared pointer, because the encoder owns the sessions and may replace them; the log
  // outlives each one and gathers the calls of all of them.
  struct Log {
    std::vector<bool> forced;
    std::vector<int> bitrates;
    // Counts down by one for each accepted submission whose output then reports -5.
    int failNextOutputs = 0;
    // Any value but 0 is returned by submit itself, and stays in force until a test changes it.
    int submitStatus = 0;
  };
  std::shared_ptr<Log> log;
  EncodedFrameCodec codec;
  FakeSession(std::shared_ptr<Log> l, EncodedFrameCodec c) : log(std::move(l)), codec(c) {}

  int submit(const CapturedFrame&, bool force, std::int64_t pts,
             const OutputHandler& output) override {
    // Recorded before either failure path, so refused and failed submissions have their entry too.
    log->forced.push_back(force);
    if (log->submitStatus) return log->submitStatus;
    if (log->failNextOutputs > 0) {
      --log->failNextOutputs;
      // This failure comes through the output handler while submit still returns 0, unlike
      // submitStatus, which gives no output at all.
      output(-5, nullptr);
      return 0;
    }
    // An SPS (0x67), a PPS (0x68) and an IDR slice (0x65), each behind a start code. The keyframe
    // has to bring its parameter sets in the stream because globalParameterSets is empty.
    const Bytes idr = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88};
    const Bytes p = {0, 0, 0, 1, 0x41, 0x9a};
    const Bytes& bytes = force ? idr : p;
    // The packet points into local arrays, so its bytes are valid only during the output call
    // below.
    CodecPacket packet{bytes.data(), bytes.size(), force, pts};
    output(0, &packet);
    return 0;
  }
  // Nothing is ever pending, since each output is handed over inside submit.
  void completeFrames(const OutputHandler&, bool) override {}
  void setAverageBitrate(int b) override { log->bitrates.push_back(b); }
  Bytes globalParameterSets() const override { return {}; }
  std::string encoderName() const override { return "fake"; }
};

// Hands out fake sessions that share one log, and can refuse either codec. A test sets the failure
// flags before configure and reads `requests` afterwards to see what the encoder asked for and in
// which order.
struct FakeFactory : CodecSessionFactory {
  std::shared_ptr<FakeSession::Log> log = std::make_shared<FakeSession::Log>();
  bool failHevc = false;
  bool failH264 = false;
  std::vector<EncoderConfiguration> requests;
  Result create(const EncoderConfiguration& cfg) override {
    // Stored before the failure check, so a refused request counts as well.
    requests.push_back(cfg);
    if ((cfg.codec == EncodedFrameCodec::hevc && failHevc) ||
        (cfg.codec == EncodedFrameCodec::h264 && failH264))
      return {nullptr, -38, "fake: no such encoder"};
    // The starting rate goes into the same list as later setAverageBitrate calls, which lets a
    // test check the order of the two.
    log->bitrates.push_back(cfg.averageBitrate);
    return {std::make_unique<FakeSession>(log, cfg.codec), 0, {}};
  }
};

// Runs the real encoder on the fake factory and keeps the error lines it logs, so that a test can
// compare both the calls made to the codec and the messages.
class ScriptedEncoderTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  std::shared_ptr<LibavVideoEncoder> encoder = std::make_shared<LibavVideoEncoder>(factory);
  std::shared_ptr<CollectingReceiver> receiver = std::make_shared<CollectingReceiver>();
  FrameBufferPool pool{2};
  std::vector<std::string> logLines;

  void SetUp() override {
    encoder->setEncodedFrameReceiver(receiver);
    Logger::setSink([this](LogLevel level, const std::string&, const std::string& category,
                           const std::string& m) {
      if (level == LogLevel::error) logLines.push_back(category + ": " + m);
    });
  }
  // The sink captures this fixture, so it has to go before the fixture is destroyed.
  void TearDown() override { Logger::setSink(nullptr); }
  // Indexes restart at 0 on each call, so timestamps repeat between calls; the fake session
  // ignores the picture.
  void submit(int n) {
    for (int i = 0; i < n; ++i) encoder->encodeFrame(patternFrame(pool, 64, 64, i));
  }
};

TEST_F(ScriptedEncoderTest, HevcCreationFailureFallsBackToH264) {
  factory->failHevc = true;
  encoder->configure(display(1920, 1080), StreamQualityPreset::quality, EncodedFrameCodec::hevc,
                     StreamDynamicRange::hdr10);
  EXPECT_EQ(encoder->encoderState(), EncoderState::configured);
  // One refused HEVC request, then one for H.264, which also drops from HDR10 to SDR.
  ASSERT_EQ(factory->requests.size(), 2u);
  EXPECT_EQ(factory->requests[1].codec, EncodedFrameCodec::h264);
  EXPECT_EQ(factory->requests[1].dynamicRange, StreamDynamicRange::sdr);
  EXPECT_EQ(encoder->encoderDiagnostics().configuredCodec, EncodedFrameCodec::h264);
  ASSERT_EQ(logLines.size(), 2u);  // the session failure with its reason, then the fallback line
  EXPECT_NE(logLines[0].find("fake: no such encoder"), std::string::npos);
  EXPECT_EQ(logLines[1],
            "VideoEncoder: HEVC encoder unavailable (VTCompressionSession creation failed "
            "(OSStatus -38).); "
            "falling back to H.264");
  encoder->startEncoding();
  submit(1);
  ASSERT_EQ(receiver->snapshot().size(), 1u);
  EXPECT_EQ(receiver->snapshot()[0].codec, EncodedFrameCodec::h264);
  EXPECT_EQ(receiver->snapshot()[0].dynamicRange, StreamDynamicRange::sdr);
}

TEST_F(ScriptedEncoderTest, H264CreationFailureFailsWithoutFallback) {
  factory->failH264 = true;
  try {
    encoder->configure(display(640, 480), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
    // Reached only if configure does not throw; FAIL then leaves the test at once.
    FAIL();
  } catch (const EncoderError& e) {
    EXPECT_EQ(e.kind(), EncoderError::Kind::sessionCreationFailed);
    // The factory's status and reason must come through unchanged.
    EXPECT_EQ(e.status(), -38);
    EXPECT_EQ(e.reason(), "fake: no such encoder");
  }
  EXPECT_EQ(factory->requests.size(), 1u);
  EXPECT_EQ(encoder->encoderState(), EncoderState::failed);
  // A configure that fails is not counted.
  EXPECT_EQ(encoder->encoderDiagnostics().reconfigureCount, 0);
  // Start from failed or idle is refused without a state change.
  EXPECT_THROW(encoder->startEncoding(), EncoderError);
  EXPECT_EQ(encoder->encoderState(), EncoderState::failed);
}

TEST_F(ScriptedEncoderTest, ErrorsForWrongStateAndMissingImage) {
  struct Case {
    EncoderError error;
    const char* text;
  };
  for (const auto& c :
       {Case{EncoderError::notConfigured(), "Encoder is not configured."},
        Case{EncoderError::notEncoding(), "Encoder is not currently encoding."},
        Case{EncoderError::noImageBuffer(), "Sample buffer contains no image buffer."},
        Case{EncoderError::vtError(-12), "VideoToolbox encode error (OSStatus -12)."}})
    EXPECT_STREQ(c.error.what(), c.text);

  auto kindOf = [&](auto&& f) {
    try {
      f();
    } catch (const EncoderError& e) {
      return e.kind();
    }
    return EncoderError::Kind::vtError;
  };
  EXPECT_EQ(kindOf([&] { encoder->startEncoding(); }), EncoderError::Kind::notConfigured);
  // Submitting is judged by whether encoding is running, so even an encoder without configuration
  // answers notEncoding.
  EXPECT_EQ(kindOf([&] { submit(1); }), EncoderError::Kind::notEncoding);
  encoder->configure(display(64, 64), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  EXPECT_EQ(kindOf([&] { submit(1); }), EncoderError::Kind::notEncoding);
  encoder->startEncoding();
  EXPECT_EQ(kindOf([&] { encoder->encodeFrame(nullptr); }), EncoderError::Kind::noImageBuffer);
  factory->log->submitStatus = -7;
  EXPECT_EQ(kindOf([&] { submit(1); }), EncoderError::Kind::vtError);
  EXPECT_EQ(encoder->encoderDiagnostics().encodeErrors, 1u);
  // A refused submission is counted and thrown, but does not end the encoding state.
  EXPECT_EQ(encoder->encoderState(), EncoderState::encoding);
}

TEST_F(ScriptedEncoderTest, FiveFailedOutputsInARowForceAKeyframe) {
  encoder->configure(display(64, 64), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  encoder->startEncoding();
  submit(1);  // the first frame is always forced
  // One short of the five failures in a row that force a keyframe.
  factory->log->failNextOutputs = 4;
  submit(4);
  submit(1);  // a delivered frame resets the count
  factory->log->failNextOutputs = 5;
  submit(5);
  submit(1);
  const auto& forced = factory->log->forced;
  // The log holds 1 + 4 + 1 + 5 + 1 = 12 submissions. Entry 0 is the opening keyframe and entry 11
  // follows the five failures; entry 5, after only four, is not forced. The failed outputs add up
  // to 4 + 5 = 9.
  ASSERT_EQ(forced.size(), 12u);
  EXPECT_EQ(std::count(forced.begin(), forced.end(), true), 2);
  EXPECT_TRUE(forced[0]);
  EXPECT_TRUE(forced[11]);
  EXPECT_EQ(encoder->encoderDiagnostics().encodeErrors, 9u);
  EXPECT_EQ(encoder->encoderDiagnostics().keyframes, 2u);
}

TEST_F(ScriptedEncoderTest, BitrateSurvivesRebuildsAndNumberingRestarts) {
  encoder->setBitrate(0);
  encoder->setBitrate(-3);
  // Zero and negative rates are ignored, so no rate is set yet.
  EXPECT_FALSE(encoder->encoderDiagnostics().configuredBitrate);
  encoder->setBitrate(1234567);  // before any session: waits for the next build
  encoder->configure(display(1920, 1080), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  // The session is created with the configuration's 7464960, and the waiting 1234567 is applied to
  // it right after.
  EXPECT_EQ(factory->log->bitrates, (std::vector<int>{7464960, 1234567}));
  // The configuration's own rate shows until the next setBitrate.
  EXPECT_EQ(encoder->encoderDiagnostics().configuredBitrate, 7464960);
  encoder->startEncoding();
  submit(3);
  encoder->stopEncoding();
  encoder->configure(display(1920, 1080), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  encoder->startEncoding();
  submit(2);
  const auto frames = receiver->snapshot();
  ASSERT_EQ(frames.size(), 5u);
  // Index 3 is the first frame after the restart: numbering begins again at 0, while encodedFrames
  // below goes on to 3 + 2 = 5.
  EXPECT_EQ(frames[3].sequenceNumber, 0u);
  EXPECT_TRUE(frames[3].isKeyframe);
  EXPECT_EQ(encoder->encoderDiagnostics().encodedFrames, 5u);
  EXPECT_EQ(encoder->encoderDiagnostics().reconfigureCount, 2);
  // The rate set before the first build is applied to the second session too.
  EXPECT_EQ(factory->log->bitrates.back(), 1234567);
}

TEST_F(ScriptedEncoderTest, StateStreamStartsWithTheCurrentStateAndSeesEveryTransition) {
  encoder->configure(display(64, 64), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  encoder->startEncoding();
  auto subscription = encoder->stateChanges();
  encoder->configure(display(64, 64), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  encoder->configure(display(64, 64), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  // Unlike configure on a running encoder, reconfigure passes through idle before it reaches
  // configured.
  encoder->reconfigure(display(64, 64), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  std::vector<EncoderState> seen;
  while (auto s = subscription.tryNext()) seen.push_back(*s);
  subscription.cancel();
  encoder->stopEncoding();
  // The first entry is the state at the time of subscribing. The second configure leaves the state
  // as it was and is still reported, so repeated values are not merged.
  EXPECT_EQ(seen, (std::vector<EncoderState>{EncoderState::encoding, EncoderState::configured,
                                             EncoderState::configured, EncoderState::idle,
                                             EncoderState::configured}));
}

TEST_F(ScriptedEncoderTest, KeyframeRequestsAskCaptureForAFrameAndFramesWithoutReceiverCount) {
  int requests = 0;
  encoder->setKeyframeRequestHandler([&] { ++requests; });
  encoder->setEncodedFrameReceiver(nullptr);
  encoder->configure(display(64, 64), StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  encoder->startEncoding();
  encoder->forceKeyframe();
  encoder->forceKeyframe();
  // One request comes from startEncoding and one from each forceKeyframe.
  EXPECT_EQ(requests, 3);
  submit(2);
  EXPECT_EQ(factory->log->forced,
            (std::vector<bool>{true, false}));  // several requests, one keyframe
  // Frames count as encoded even though no receiver is there to take them.
  EXPECT_EQ(encoder->encoderDiagnostics().encodedFrames, 2u);
  encoder->flush();
  encoder->stopEncoding();
  // A second stop must do no harm and leave the encoder idle.
  encoder->stopEncoding();
  EXPECT_EQ(encoder->encoderState(), EncoderState::idle);
}

}  // namespace
}  // namespace norvane
