/*
 * Checks the Opus encoder and decoder wrappers against libopus itself. Creation yields null for an
 * unsupported format; a working encoder takes interleaved floats in pieces of any length, returns
 * the complete 20 ms packets and holds the rest for the next call. The decoder turns one packet
 * into samples, or into nothing when the packet is unusable. Packets are mostly examined with
 * libopus' parser, so a mistake shared by both wrappers would not hide itself.
 */
#include <gtest/gtest.h>
#include <opus.h>

#include <limits>

#include "audio_test_support.h"
#include "shared_protocol/opus_audio_codec.h"

namespace norvane {
namespace {

TEST(OpusAudioCodec, SupportsTheOpusRatesWithOneOrTwoChannels) {
  struct Case {
    std::int64_t rate, channels;
    bool supported;
  };
  // The support query and both factories must agree on every row. 44100 Hz is the practical case:
  // it is a common capture rate, but not one Opus takes.
  const Case cases[] = {{8000, 1, true},   {12000, 2, true},  {16000, 1, true},  {24000, 2, true},
                        {48000, 2, true},  {44100, 2, false}, {48000, 0, false}, {48000, 3, false},
                        {96000, 1, false}, {0, 1, false},     {-48000, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    EXPECT_EQ(OpusAudioCodec::supports(c.rate, c.channels), c.supported);
    EXPECT_EQ(OpusAudioEncoder::create(c.rate, c.channels, 0) != nullptr, c.supported);
    EXPECT_EQ(OpusAudioDecoder::create(c.rate, c.channels) != nullptr, c.supported);
  }
}

TEST(OpusAudioEncoder, FramesAre20MillisecondsAtEveryRate) {
  // The frame size is the rate divided by 50, for example 8000 / 50 = 160.
  for (auto [rate, frameSize] :
       {std::pair{8000, 160}, {12000, 240}, {16000, 320}, {24000, 480}, {48000, 960}}) {
    auto encoder = OpusAudioEncoder::create(rate, 1, 0);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->frameSize(), frameSize);
    // One frame less one sample gives nothing; the missing sample completes the packet.
    EXPECT_TRUE(encoder->encode(test::tone(440, rate, 1, frameSize - 1)).empty());
    const auto packets = encoder->encode(test::tone(440, rate, 1, 1, 0.5, frameSize - 1));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(opus_packet_get_samples_per_frame(packets[0].data(), rate), frameSize);
  }
}

TEST(OpusAudioEncoder, KeepsSamplesShortOfAFrameForTheNextCall) {
  auto encoder = OpusAudioEncoder::create(48000, 2, 0);
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->encode(test::tone(1000, 48000, 2, 1000)).size(), 1u);
  // The count is in floats, not in samples per channel: 1000 - 960 leaves 40 for each of two
  // channels, so 80. The next call's 920 fill the frame exactly.
  EXPECT_EQ(encoder->pendingSampleCount(), 80u);
  EXPECT_EQ(encoder->encode(test::tone(1000, 48000, 2, 920, 0.5, 1000)).size(), 1u);
  EXPECT_EQ(encoder->pendingSampleCount(), 0u);
  // Several frames in one call come out in order, with the remainder kept.
  EXPECT_EQ(encoder->encode(test::tone(1000, 48000, 2, 960 * 3 + 10)).size(), 3u);
  EXPECT_EQ(encoder->pendingSampleCount(), 20u);
  EXPECT_TRUE(encoder->encode({}).empty());
  EXPECT_EQ(encoder->pendingSampleCount(), 20u);
}

TEST(OpusAudioEncoder, BitrateDefaultsByChannelCount) {
  struct Case {
    std::int64_t channels, requested;
    std::int32_t expected;
  };
  // A request of zero or less selects the default for the channel count; a positive one is used as
  // given.
  for (const auto& c :
       {Case{1, 0, 64000}, Case{2, 0, 96000}, Case{2, 32000, 32000}, Case{1, -5, 64000}}) {
    auto encoder = OpusAudioEncoder::create(48000, c.channels, c.requested);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->bitrate(), c.expected)
        << c.channels << " channels, " << c.requested << " requested";
  }
  // Beyond 32 bits: clamped, so libopus takes its own maximum instead of a wrapped value.
  auto huge = OpusAudioEncoder::create(48000, 2, std::int64_t{1} << 40);
  auto largest = OpusAudioEncoder::create(48000, 2, std::numeric_limits<std::int32_t>::max());
  ASSERT_TRUE(huge && largest);
  EXPECT_EQ(huge->bitrate(), largest->bitrate());
  // 2^40 cut down to 32 bits would be 0, so this also rules out a fall back to the stereo default.
  EXPECT_GT(huge->bitrate(), 96000);
}

// Checked with libopus' own packet parser rather than our decoder.
TEST(OpusAudioEncoder, PacketsAreCeltOnlyStereoAtTheTargetRate) {
  auto encoder = OpusAudioEncoder::create(48000, 2, 0);
  ASSERT_TRUE(encoder);
  const auto packets = encoder->encode(test::noise(2, 48000));
  ASSERT_EQ(packets.size(), 50u);
  std::size_t bytes = 0;
  for (const auto& p : packets) {
    // Must stop the test on an empty packet, because the checks below read its first byte.
    ASSERT_GT(p.size(), 0u);
    ASSERT_LE(p.size(), static_cast<std::size_t>(OpusAudioEncoder::kMaxPacketBytes));
    EXPECT_EQ(opus_packet_get_nb_channels(p.data()), 2);
    EXPECT_EQ(opus_packet_get_samples_per_frame(p.data(), 48000), 960);
    // The top five bits of an Opus packet's first byte give its configuration, and 16 to 31 are
    // the CELT-only ones.
    EXPECT_GE(p[0] >> 3, 16) << "restricted low-delay packets use the CELT-only configurations";
    bytes += p.size();
  }
  // 96 kbit/s over one second of noise: about 240 bytes a packet.
  const double mean = static_cast<double>(bytes) / static_cast<double>(packets.size());
  EXPECT_NEAR(mean, 240.0, 48.0);
}

TEST(OpusAudioDecoder, RoundTripKeepsTheTone) {
  auto encoder = OpusAudioEncoder::create(48000, 2, 0);
  auto decoder = OpusAudioDecoder::create(48000, 2);
  ASSERT_TRUE(encoder && decoder);
  std::vector<float> decoded;
  for (const auto& packet : encoder->encode(test::tone(1000, 48000, 2, 48000))) {
    auto samples = decoder->decode(packet);
    ASSERT_TRUE(samples);
    // One packet is 960 samples for each of two channels.
    ASSERT_EQ(samples->size(), 1920u);
    decoded.insert(decoded.end(), samples->begin(), samples->end());
  }
  // Drops the first 0.1 s, where the codec is still settling: 4800 samples per channel, 9600
  // floats. The offset must stay even or left and right would swap.
  test::expectStereoTone(std::span(decoded).subspan(9600), 1000);
}

TEST(OpusAudioDecoder, EmptyOrMalformedPacketsGiveNothing) {
  auto decoder = OpusAudioDecoder::create(48000, 2);
  ASSERT_TRUE(decoder);
  // libopus takes a packet without data as a lost one and conceals it with invented sound, so the
  // wrapper has to turn it away itself.
  EXPECT_FALSE(decoder->decode({}));
  // Code 3 (an arbitrary number of frames) announcing zero frames is invalid.
  const Bytes zeroFrames = {0x03, 0x00};
  EXPECT_FALSE(decoder->decode(zeroFrames));
}

TEST(OpusAudioCodec, BitrateShimReportsLibopusResult) {
  int error = 0;
  OpusEncoder* raw = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  ASSERT_EQ(error, OPUS_OK);
  EXPECT_EQ(copus_encoder_set_bitrate(raw, 48000), OPUS_OK);
  opus_int32 value = 0;
  opus_encoder_ctl(raw, OPUS_GET_BITRATE(&value));
  EXPECT_EQ(value, 48000);
  // Apart from libopus' special constants for automatic and maximum, a negative bitrate is
  // refused, and the shim must pass that error on.
  EXPECT_EQ(copus_encoder_set_bitrate(raw, -7), OPUS_BAD_ARG);
  opus_encoder_destroy(raw);
}

}  // namespace
}  // namespace norvane
