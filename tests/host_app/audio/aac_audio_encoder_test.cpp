/*
 * Checks the AAC encoder's settings, its regrouping of input buffers into 1024-sample frames and
 * the units it returns. Generated tones and noise go in buffer by buffer, and each call gives back
 * at most one raw unit. The units are then judged by two independent readers: libavcodec's
 * decoder, whose output must carry the same tone, and ffprobe, which reads them from a file behind
 * ADTS headers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio_test_support.h"
#include "host_app/audio/aac_audio_encoder.h"
#include "pulse_audio_daemon.h"

namespace norvane {
namespace {

TEST(AacAudioEncoder, BitRateAndFrameSizeFollowTheChannelCount) {
  struct Case {
    int rate, channels;
    std::int64_t bitRate;
  };
  // The target is 64000 bits per second for each channel, whatever the sample rate.
  for (const auto& c : {Case{48000, 1, 64000}, Case{48000, 2, 128000}, Case{44100, 2, 128000}}) {
    auto encoder = AacAudioEncoder::create(c.rate, c.channels);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->bitRate(), c.bitRate);
    EXPECT_EQ(encoder->frameSize(), 1024);
    EXPECT_EQ(encoder->sampleRate(), c.rate);
    EXPECT_EQ(encoder->channels(), c.channels);
  }
  // 12345 Hz is not a rate AAC has an index for.
  EXPECT_FALSE(AacAudioEncoder::create(12345, 2));
  EXPECT_FALSE(AacAudioEncoder::create(48000, 0));
  EXPECT_FALSE(AacAudioEncoder::create(0, 2));
}

// 20 ms buffers (960 samples) regrouped into 1024-sample units: at most one unit per buffer and
// the FIFO never holds more than one unit plus one buffer.
TEST(AacAudioEncoder, RegroupsTwentyMillisecondBuffersIntoWholeFrames) {
  auto encoder = AacAudioEncoder::create(48000, 2);
  ASSERT_TRUE(encoder);
  test::AacTestDecoder decoder(48000, 2);
  const int buffers = 100;
  std::vector<float> decoded;
  std::vector<int> frameSizes;
  int units = 0;
  for (int i = 0; i < buffers; ++i) {
    // The first-frame argument, i * 960, keeps the sine's phase continuous from one buffer to the
    // next; a jump at each border would add other frequencies.
    auto unit =
        encoder->encode(test::tone(1000, 48000, 2, 960, 0.5, static_cast<std::int64_t>(i) * 960));
    EXPECT_LT(encoder->pendingFrames(), 1024 + 960);
    if (!unit) continue;
    ++units;
    // An ADTS header starts with twelve set bits, so 0xFF followed by 0xF in the high half of the
    // next byte would give one away.
    ASSERT_FALSE(unit->size() >= 2 && (*unit)[0] == 0xFF && ((*unit)[1] & 0xF0) == 0xF0)
        << "raw units, no ADTS";
    auto samples = decoder.decode(*unit, &frameSizes);
    decoded.insert(decoded.end(), samples.begin(), samples.end());
  }
  // 96000 samples make 93 whole frames; the encoder holds back one frame of look-ahead.
  EXPECT_GE(units, 90);
  EXPECT_LE(units, 93);
  for (int size : frameSizes) EXPECT_EQ(size, 1024);
  ASSERT_GT(decoded.size(), 48000u);
  // Skips 4096 floats, which is 2048 stereo frames, so the codec's start-up does not disturb the
  // measurement, and then looks at half a second (24000 frames).
  test::expectStereoTone(std::span(decoded).subspan(4096, 48000), 1000);
}

TEST(AacAudioEncoder, OversizedBuffersDoNotGrowTheFifoWithoutEnd) {
  auto encoder = AacAudioEncoder::create(48000, 2);
  ASSERT_TRUE(encoder);
  // Each buffer holds about 4.7 units of 1024 frames but a call returns one at most, so input
  // outruns output and the limit has to take effect.
  for (int i = 0; i < 50; ++i) encoder->encode(test::tone(1000, 48000, 2, 4800));
  EXPECT_LE(encoder->pendingFrames(), AacAudioEncoder::kMaxPendingFrames * 1024);
  // Nothing waiting and no input: no unit, no change.
  auto fresh = AacAudioEncoder::create(48000, 1);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->encode({}));
  EXPECT_EQ(fresh->pendingFrames(), 0);
}

// The units, behind ADTS headers, read by ffprobe: AAC-LC at the given rate and channel count,
// one packet per unit, and the average bit rate near the target for noise.
TEST(AacAudioEncoder, FfprobeReadsTheUnitsAsAacLc) {
  for (auto [rate, channels] : {std::pair{48000, 2}, {44100, 1}}) {
    auto encoder = AacAudioEncoder::create(rate, channels);
    ASSERT_TRUE(encoder);
    // 20 ms of audio: 960 frames at 48000 Hz, 882 at 44100 Hz.
    const int bufferFrames = rate / 50;
    // Two seconds of noise give 93 whole frames at 48000 Hz and 86 at 44100 Hz, so more than 80
    // units are due even with some held back.
    const auto input = test::noise(channels, static_cast<std::int64_t>(rate) * 2);
    std::vector<Bytes> units;
    for (std::size_t offset = 0;
         offset + static_cast<std::size_t>(bufferFrames * channels) <= input.size();
         offset += static_cast<std::size_t>(bufferFrames * channels)) {
      if (auto unit = encoder->encode(
              std::span(input).subspan(offset, static_cast<std::size_t>(bufferFrames * channels))))
        units.push_back(std::move(*unit));
    }
    ASSERT_GT(units.size(), 80u);
    char pattern[] = "/tmp/norvane-aac-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string dir = pattern;
    std::size_t bytes = 0;
    {
      // The inner block closes the file, so everything is written out before ffprobe opens it.
      std::ofstream file(dir + "/units.aac", std::ios::binary);
      for (const auto& unit : units) {
        const Bytes frame = test::adtsFrame(unit, rate, channels);
        file.write(reinterpret_cast<const char*>(frame.data()),
                   static_cast<std::streamsize>(frame.size()));
        // Counts the raw unit without its 7-byte ADTS header, which is not part of the encoder's
        // bit rate.
        bytes += unit.size();
      }
    }
    test::ChildProcess probe({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                              "stream=codec_name,profile,sample_rate,channels,nb_read_packets",
                              "-of", "default=noprint_wrappers=1", "-o", dir + "/probe.txt",
                              dir + "/units.aac"});
    ASSERT_EQ(probe.wait(), 0);
    std::stringstream report;
    report << std::ifstream(dir + "/probe.txt").rdbuf();
    // The report is already in memory, so the directory can go before the checks.
    std::filesystem::remove_all(dir);
    const std::string text = report.str();
    EXPECT_NE(text.find("codec_name=aac\n"), std::string::npos) << text;
    EXPECT_NE(text.find("profile=LC\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sample_rate=" + std::to_string(rate) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("channels=" + std::to_string(channels) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("nb_read_packets=" + std::to_string(units.size()) + "\n"),
              std::string::npos)
        << text;
    // A unit lasts 1024 / rate seconds, so bits per unit times rate / 1024 is the bit rate. At
    // 48000 Hz a target of 128000 means about 341 bytes per unit.
    const double bitRate =
        static_cast<double>(bytes) * 8 * rate / 1024 / static_cast<double>(units.size());
    EXPECT_NEAR(bitRate, static_cast<double>(encoder->bitRate()),
                0.2 * static_cast<double>(encoder->bitRate()));
  }
}

}  // namespace
}  // namespace norvane
