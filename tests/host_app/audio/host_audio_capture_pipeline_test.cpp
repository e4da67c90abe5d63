/*
 * Pushes generated sample buffers into HostAudioCapturePipeline and checks the envelopes it hands
 * to its send callback: codec choice, frame numbering, sample times, format changes and failures.
 * A test activates the pipeline with a session and a codec preference, feeds buffers, then reads
 * back what the shared sink collected. The sink is inspected as soon as a feed returns, so the
 * tests rely on encoding and sending happening inside that call. Time comes from a variable of the
 * fixture, which makes the expected sample times exact.
 */
#include <gtest/gtest.h>
#include <opus.h>

#include <limits>

#include "audio_test_support.h"
#include "host_app/audio/host_audio_capture_pipeline.h"

namespace norvane {
namespace {

class HostAudioPipelineTest : public ::testing::Test {
 protected:
  double now = 100.0;
  // The lambda reads `now` at each call, so a test moves the media clock just by assigning to it.
  // `now` is declared first and so is already initialised when the pipeline is built.
  HostAudioCapturePipeline pipeline{[this] { return now; }};
  std::shared_ptr<test::EnvelopeSink> sink = std::make_shared<test::EnvelopeSink>();
  Uuid session = Uuid::random();

  void activate(bool preferOpus) {
    pipeline.activate(session, preferOpus,
                      [sink = sink](const DataChannelEnvelope& e) { sink->add(e); });
  }
  // The default stamp is a valid time of 1 s, which keeps the fake clock out of tests that don't
  // care about it; pass a zero time scale to bring the clock in.
  void feed(std::vector<float> samples, double rate, std::uint32_t channels,
            MediaTime stamp = MediaTime::of(1, 1)) {
    pipeline.didCaptureAudioBuffer(test::sampleBuffer(std::move(samples), rate, channels, stamp));
  }
  std::vector<AudioFrameMessage> frames() const { return sink->received(); }
};

TEST_F(HostAudioPipelineTest, SendsNothingWhileInactive) {
  feed(test::tone(1000, 48000, 2, 960), 48000, 2);
  activate(true);
  pipeline.deactivate();
  feed(test::tone(1000, 48000, 2, 960), 48000, 2);
  EXPECT_TRUE(sink->envelopes().empty());
  EXPECT_FALSE(pipeline.isActive());
}

TEST_F(HostAudioPipelineTest, OpusGivesOneMessagePerTwentyMilliseconds) {
  activate(true);
  // 960, 480 + 480, then 2400 (two packets sharing the buffer's time, 480 left waiting).
  feed(test::tone(1000, 48000, 2, 960), 48000, 2, MediaTime::microseconds(5'000'000));
  feed(test::tone(1000, 48000, 2, 480), 48000, 2, MediaTime::microseconds(5'020'000));
  EXPECT_EQ(sink->envelopes().size(), 1u);
  feed(test::tone(1000, 48000, 2, 480), 48000, 2, MediaTime::microseconds(5'030'000));
  feed(test::tone(1000, 48000, 2, 2400), 48000, 2, MediaTime::microseconds(5'040'000));
  const auto envelopes = sink->envelopes();
  const auto messages = frames();
  ASSERT_EQ(messages.size(), 4u);
  // A packet takes the time of the buffer that completes it, not of the one that began it: the
  // second holds 480 samples stamped 5.02 and 480 stamped 5.03, and is sent as 5.03.
  const double times[] = {5.0, 5.03, 5.04, 5.04};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    EXPECT_EQ(envelopes[i].kind, DataChannelMessageKind::audioFrame);
    EXPECT_EQ(envelopes[i].sessionID, session);
    EXPECT_FALSE(envelopes[i].authTag);
    EXPECT_EQ(m.frameID(), i);
    EXPECT_EQ(m.codec(), "opus");
    EXPECT_EQ(m.sampleRate(), 48000.0);
    EXPECT_EQ(m.channelCount(), 2);
    EXPECT_DOUBLE_EQ(m.sampleTime(), times[i]);
    EXPECT_EQ(opus_packet_get_samples_per_frame(m.audioData().data(), 48000), 960);
    EXPECT_EQ(opus_packet_get_nb_channels(m.audioData().data()), 2);
  }
  EXPECT_EQ(pipeline.opusFormatKey(), "48000.0_2");

  // A new session numbers from 0 again.
  activate(true);
  // The 480 samples left from the first session cannot blur this check: 960 or 1440 samples both
  // make exactly one packet.
  feed(test::tone(1000, 48000, 2, 960), 48000, 2);
  EXPECT_EQ(frames().back().frameID(), 0u);
}

TEST_F(HostAudioPipelineTest, FallsBackToAacWhenOpusCannotTakeTheRate) {
  activate(true);
  const auto input = test::noise(2, 44100);
  // 882 samples per channel are 20 ms at 44100 Hz, and the samples are interleaved, so each step
  // covers 1764 floats and the second of noise makes 50 buffers.
  for (std::size_t offset = 0; offset + 882 * 2 <= input.size(); offset += 882 * 2)
    feed(std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(offset),
                            input.begin() + static_cast<std::ptrdiff_t>(offset + 882 * 2)),
         44100, 2);
  const auto messages = frames();
  // 44100 samples fill about 43 AAC units of 1024; the lower bound leaves room for audio the
  // encoder still holds.
  ASSERT_GT(messages.size(), 35u);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].frameID(), i);
    EXPECT_EQ(messages[i].codec(), "aac");
    EXPECT_EQ(messages[i].sampleRate(), 44100.0);
    bytes += messages[i].audioData().size();
  }
  // The key names the format Opus was last tried with, even though it refused this one.
  EXPECT_EQ(pipeline.opusFormatKey(), "44100.0_2");
  EXPECT_EQ(pipeline.aacBitRate(), 128000);
  // Each unit lasts 1024 / 44100 s, so 128 kbit/s means about 372 bytes a unit. The check allows
  // 20 % either way.
  const double bitRate =
      static_cast<double>(bytes) * 8 * 44100 / 1024 / static_cast<double>(messages.size());
  EXPECT_NEAR(bitRate, 128000, 25600);
}

TEST_F(HostAudioPipelineTest, AacWithoutOpusGivesAtMostOneMessagePerBuffer) {
  activate(false);
  test::AacTestDecoder decoder(48000, 1);
  std::vector<float> decoded;
  for (int i = 0; i < 60; ++i) {
    const auto before = sink->envelopes().size();
    // Passing i * 960 as the start offset continues the tone across buffers; restarting its phase
    // could add clicks. As 960 is less than a unit of 1024, some buffers complete no unit, and
    // 57600 samples in all give at most 56 full ones.
    feed(test::tone(1000, 48000, 1, 960, 0.5, i * 960), 48000, 1);
    EXPECT_LE(sink->envelopes().size(), before + 1);
  }
  const auto messages = frames();
  ASSERT_GT(messages.size(), 50u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.codec(), "aac");
    EXPECT_EQ(m.channelCount(), 1);
    auto samples = decoder.decode(m.audioData());
    decoded.insert(decoded.end(), samples.begin(), samples.end());
  }
  EXPECT_EQ(pipeline.aacBitRate(), 64000);
  EXPECT_TRUE(pipeline.opusFormatKey().empty());
  ASSERT_GT(decoded.size(), 20000u);
  // Skips the first four units' worth of samples, so that the codec's start-up does not disturb
  // the frequency measurement.
  EXPECT_EQ(test::dominantFrequency(std::span(decoded).subspan(4096), 1, 0, 48000), 1000);
}

TEST_F(HostAudioPipelineTest, UnstampedBuffersUseTheMediaClockSinceActivation) {
  now = 250.0;
  activate(true);
  now = 251.5;
  feed(test::tone(1000, 48000, 2, 960), 48000, 2, MediaTime::of(0, 0));
  // A stamp without a time scale cannot be a time: it counts as none.
  now = 252.0;
  feed(test::tone(1000, 48000, 2, 960), 48000, 2, MediaTime::of(7, 0));
  const auto messages = frames();
  ASSERT_EQ(messages.size(), 2u);
  // The clock stood at 250 on activation, so 251.5 becomes 1.5 and 252 becomes 2.
  EXPECT_DOUBLE_EQ(messages[0].sampleTime(), 1.5);
  EXPECT_DOUBLE_EQ(messages[1].sampleTime(), 2.0);
}

TEST_F(HostAudioPipelineTest, FormatChangesRemakeTheEncoders) {
  activate(true);
  feed(test::tone(1000, 48000, 2, 960), 48000, 2);
  EXPECT_EQ(pipeline.opusFormatKey(), "48000.0_2");
  feed(test::tone(1000, 48000, 1, 960), 48000, 1);
  EXPECT_EQ(pipeline.opusFormatKey(), "48000.0_1");
  auto messages = frames();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(opus_packet_get_nb_channels(messages[1].audioData().data()), 1);
  EXPECT_EQ(messages[1].channelCount(), 1);

  activate(false);
  // The AAC bit rate follows the channel count, 128000 for stereo and 64000 for mono, so it shows
  // which format the current encoder was made for.
  for (int i = 0; i < 3; ++i) feed(test::tone(1000, 48000, 2, 960), 48000, 2);
  EXPECT_EQ(pipeline.aacBitRate(), 128000);
  feed(test::tone(1000, 48000, 1, 960), 48000, 1);
  EXPECT_EQ(pipeline.aacBitRate(), 64000);
}

TEST_F(HostAudioPipelineTest, BrokenBuffersAreDroppedSilently) {
  activate(true);
  auto noFormat = test::sampleBuffer(test::tone(1000, 48000, 2, 960), 48000, 2);
  noFormat->format.reset();
  pipeline.didCaptureAudioBuffer(noFormat);
  // Claims more samples than it holds: Opus sends nothing and does not fall back to AAC.
  auto shortBlock = test::sampleBuffer(test::tone(1000, 48000, 2, 960), 48000, 2);
  shortBlock->sampleCount = 961;
  pipeline.didCaptureAudioBuffer(shortBlock);
  pipeline.didCaptureAudioBuffer(nullptr);
  // A rate neither codec takes.
  feed(test::tone(1000, 48000, 2, 960), std::numeric_limits<double>::quiet_NaN(), 2);
  feed(test::tone(1000, 48000, 2, 960), 12345.5, 2);
  EXPECT_TRUE(sink->envelopes().empty());
  // Dropped buffers use up no frame ids, unlike the failed sends in the next test.
  EXPECT_EQ(pipeline.nextFrameID(), 0u);

  activate(false);
  pipeline.didCaptureAudioBuffer(shortBlock);
  EXPECT_TRUE(sink->envelopes().empty());
}

TEST_F(HostAudioPipelineTest, FailedEnvelopesAndSendsLoseOnlyTheirPacket) {
  int calls = 0;
  // The callback holds `calls` by reference while the pipeline outlives the test body, so nothing
  // may be fed after the body ends.
  pipeline.activate(session, true, [&](const DataChannelEnvelope& e) {
    if (++calls == 2) throw std::runtime_error("channel closed");
    sink->add(e);
  });
  feed(test::tone(1000, 48000, 2, 960), 48000, 2);  // frame 0 sent
  feed(test::tone(1000, 48000, 2, 960), 48000, 2);  // frame 1: the send throws
  // A sample time JSON cannot carry: the envelope is not built, the id is used up.
  now = std::numeric_limits<double>::infinity();
  feed(test::tone(1000, 48000, 2, 960), 48000, 2, MediaTime::of(0, 0));  // frame 2
  feed(test::tone(1000, 48000, 2, 960), 48000, 2);                       // frame 3
  const auto messages = frames();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].frameID(), 0u);
  EXPECT_EQ(messages[1].frameID(), 3u);
  // Frames 0, 1 and 3 reached the callback; frame 2 failed before it, yet still moved the counter
  // on to 4.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(pipeline.nextFrameID(), 4u);

  // Deactivation keeps the counter until the next activation.
  pipeline.deactivate();
  EXPECT_EQ(pipeline.nextFrameID(), 4u);
}

}  // namespace
}  // namespace norvane
