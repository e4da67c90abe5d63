#include <gtest/gtest.h>
#include <opus.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio_test_support.h"
#include "capture_engine/linux/pulse_audio_source.h"
#include "capture_engine/screen_capture_engine.h"
#include "host_app/audio/host_audio_capture_pipeline.h"
#include "pulse_audio_daemon.h"
#include "still_display.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

double steadySeconds() {
  return HostAudioCapturePipeline::steadyMediaTime();
}

// Remembers the presentation time of the first screen frame.
struct FirstFrameTime : CaptureFrameReceiver {
  std::mutex mutex;
  std::optional<double> seconds;
  void didCaptureFrame(const CapturedFrame& frame, const std::string&) override {
    std::lock_guard lock(mutex);
    if (!seconds) seconds = frame->presentationTimestamp.seconds();
  }
};

// A private PulseAudio daemon for the suite, with a 1 kHz tone playing into its null sink.
class PulseAudioCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon = new test::PulseAudioDaemon();
    player = new test::ChildProcess(daemon->play(daemon->makeTone(1000, 30)));
    // An idle null sink renders in 2 s blocks, and a new record stream waits out the current
    // one; once the low-latency player runs, later streams start at once.
    waitForFirstBuffer();
  }
  static void TearDownTestSuite() {
    delete player;
    delete daemon;
    player = nullptr;
    daemon = nullptr;
  }
  static void waitForFirstBuffer() {
    std::mutex mutex;
    std::condition_variable arrived;
    bool any = false;
    auto pulse = source();
    pulse->start(
        [&](std::shared_ptr<const AudioSampleBuffer>) {
          std::lock_guard lock(mutex);
          any = true;
          arrived.notify_all();
        },
        [](const std::string&) {});
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, 5s, [&] { return any; });
    lock.unlock();
    pulse->stop();
  }

  static std::shared_ptr<PulseAudioSource> source() {
    return std::make_shared<PulseAudioSource>(
        PulseAudioSource::Options{daemon->server(), "@DEFAULT_MONITOR@"});
  }

  // Runs the engine with the pipeline as its audio receiver until `count` envelopes went out.
  std::vector<AudioFrameMessage> capture(bool preferOpus, std::size_t count) {
    ScreenCaptureEngine::Options options;
    options.audioSource = source();
    ScreenCaptureEngine engine(std::make_shared<test::StillDisplays>(), options);
    auto pipeline = std::make_shared<HostAudioCapturePipeline>();
    auto frames = std::make_shared<FirstFrameTime>();
    auto sink = std::make_shared<test::EnvelopeSink>();
    engine.setFrameReceiver(frames);
    engine.setAudioReceiver(pipeline);
    pipeline->activate(session, preferOpus, [sink](const DataChannelEnvelope& e) { sink->add(e); });
    captureStart = steadySeconds();
    engine.startCapture("1", StreamQualityPreset::balanced);
    const bool arrived = sink->waitFor(count, 10s);
    engine.stopCapture();
    captureEnd = steadySeconds();
    pipeline->deactivate();
    EXPECT_TRUE(arrived) << "only " << sink->envelopes().size() << " envelopes";
    for (const auto& e : sink->envelopes()) {
      EXPECT_EQ(e.kind, DataChannelMessageKind::audioFrame);
      EXPECT_EQ(e.sessionID, session);
    }
    std::lock_guard lock(frames->mutex);
    EXPECT_TRUE(frames->seconds);
    videoTime = frames->seconds.value_or(0);
    return sink->received();
  }

  // Frame ids from 0 up by one; audio and video times on one clock, within the capture's run.
  void expectNumberingAndTimes(const std::vector<AudioFrameMessage>& messages,
                               const std::string& codec) const {
    EXPECT_GE(videoTime, captureStart);
    EXPECT_LE(videoTime, captureEnd);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const auto& m = messages[i];
      EXPECT_EQ(m.frameID(), i);
      EXPECT_EQ(m.codec(), codec);
      EXPECT_EQ(m.sampleRate(), 48000.0);
      EXPECT_EQ(m.channelCount(), 2);
      // Stamps are estimates from when reads happen: the first buffer may hold sound from just
      // before the stream opened, and a late read can put a stamp a little ahead.
      EXPECT_GT(m.sampleTime(), captureStart - 0.1);
      EXPECT_LT(m.sampleTime(), captureEnd + 0.05);
      if (i > 0) {
        EXPECT_GE(m.sampleTime(), messages[i - 1].sampleTime());
      }
    }
  }

  static test::PulseAudioDaemon* daemon;
  static test::ChildProcess* player;
  Uuid session = Uuid::random();
  double captureStart = 0, captureEnd = 0, videoTime = 0;
};

test::PulseAudioDaemon* PulseAudioCaptureTest::daemon = nullptr;
test::ChildProcess* PulseAudioCaptureTest::player = nullptr;

TEST_F(PulseAudioCaptureTest, MonitorDeliversStampedBuffersOfAtMostTwentyMilliseconds) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::shared_ptr<const AudioSampleBuffer>> buffers;
  std::int64_t delivered = 0;
  std::vector<std::string> failures;
  auto pulse = source();
  pulse->start(
      [&](std::shared_ptr<const AudioSampleBuffer> b) {
        std::lock_guard lock(mutex);
        delivered += b->sampleCount;
        buffers.push_back(std::move(b));
        arrived.notify_all();
      },
      [&](const std::string& message) {
        std::lock_guard lock(mutex);
        failures.push_back(message);
      });
  {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, 10s, [&] { return delivered >= 28800; });  // 0.6 s
  }
  pulse->stop();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(failures.empty()) << failures.front();
  std::vector<float> all;
  std::int64_t frames = 0;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const auto& b = *buffers[i];
    ASSERT_TRUE(b.format);
    EXPECT_EQ(b.format->sampleRate, 48000.0);
    EXPECT_EQ(b.format->channelsPerFrame, 2u);
    EXPECT_GE(b.sampleCount, 1);
    EXPECT_LE(b.sampleCount, 960);
    EXPECT_EQ(b.samples.size(), static_cast<std::size_t>(b.sampleCount) * 2);
    ASSERT_TRUE(b.presentationTimestamp.isValid());
    if (i > 0) {
      // Consecutive buffers follow each other on the clock by their length (or resynchronise).
      const double gap =
          b.presentationTimestamp.seconds() - buffers[i - 1]->presentationTimestamp.seconds();
      EXPECT_GE(gap, 0.0);
      EXPECT_LT(gap, 0.1);
    }
    frames += b.sampleCount;
    all.insert(all.end(), b.samples.begin(), b.samples.end());
  }
  EXPECT_NEAR(buffers.back()->presentationTimestamp.seconds(), steadySeconds(), 1.0);
  ASSERT_GE(frames, 28800);
  test::expectStereoTone(std::span(all).last(48000), 1000);
}

// The client's side, done with libopus itself: every packet is 20 ms of stereo, and the decoded
// sound is the tone.
TEST_F(PulseAudioCaptureTest, OpusEnvelopesCarryTheTone) {
  const auto messages = capture(true, 40);
  ASSERT_GE(messages.size(), 40u);
  expectNumberingAndTimes(messages, "opus");
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> decoded;
  std::size_t bytes = 0;
  for (const auto& m : messages) {
    const auto& packet = m.audioData();
    ASSERT_FALSE(packet.empty());
    EXPECT_EQ(opus_packet_get_samples_per_frame(packet.data(), 48000), 960);
    EXPECT_EQ(opus_packet_get_nb_frames(packet.data(), static_cast<opus_int32>(packet.size())), 1);
    EXPECT_EQ(opus_packet_get_nb_channels(packet.data()), 2);
    std::vector<float> pcm(960 * 2);
    const int n = opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                    pcm.data(), 960, 0);
    ASSERT_EQ(n, 960);
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    bytes += packet.size();
  }
  opus_decoder_destroy(decoder);
  // 96 kbit/s: about 240 bytes a packet.
  EXPECT_NEAR(static_cast<double>(bytes) / static_cast<double>(messages.size()), 240.0, 60.0);
  test::expectStereoTone(std::span(decoded).last(24000), 1000);
}

// The same with AAC, decoded by libavcodec from what the messages say: 1024 samples a unit.
TEST_F(PulseAudioCaptureTest, AacEnvelopesCarryTheTone) {
  const auto messages = capture(false, 40);
  ASSERT_GE(messages.size(), 40u);
  expectNumberingAndTimes(messages, "aac");
  test::AacTestDecoder decoder(48000, 2);
  std::vector<float> decoded;
  std::vector<int> frameSizes;
  for (const auto& m : messages) {
    auto pcm = decoder.decode(m.audioData(), &frameSizes);
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
  }
  ASSERT_GE(frameSizes.size(), messages.size() - 1);
  for (int size : frameSizes) EXPECT_EQ(size, 1024);
  ASSERT_GE(decoded.size(), 48000u);
  test::expectStereoTone(std::span(decoded).last(24000), 1000);
}

TEST(PulseAudioSource, UnreachableServerFailsOnceWithoutSpawningOne) {
  PulseAudioSource pulse(
      PulseAudioSource::Options{"unix:/nonexistent/norvane/native", "@DEFAULT_MONITOR@"});
  std::mutex mutex;
  std::condition_variable failed;
  std::vector<std::string> failures;
  int buffers = 0;
  pulse.start([&](std::shared_ptr<const AudioSampleBuffer>) { ++buffers; },
              [&](const std::string& message) {
                std::lock_guard lock(mutex);
                failures.push_back(message);
                failed.notify_all();
              });
  {
    std::unique_lock lock(mutex);
    failed.wait_for(lock, 60s, [&] { return !failures.empty(); });  // a hang guard
  }
  std::this_thread::sleep_for(50ms);
  pulse.stop();
  pulse.stop();
  std::lock_guard lock(mutex);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("PulseAudio"), std::string::npos) << failures[0];
  EXPECT_EQ(buffers, 0);
}

}  // namespace
}  // namespace norvane
