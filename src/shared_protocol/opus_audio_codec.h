#pragma once

// Opus over libopus: 20 ms packets from interleaved 32-bit float samples, and back.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "json/bytes.h"

struct OpusEncoder;
struct OpusDecoder;

extern "C" {
// Sets the encoder's bitrate (bits per second); the result code of opus_encoder_ctl.
int copus_encoder_set_bitrate(OpusEncoder* encoder, std::int32_t bitrate);
}

namespace norvane {

struct OpusAudioCodec {
  // 8000, 12000, 16000, 24000 and 48000 Hz.
  static const std::set<std::int64_t>& supportedSampleRates();
  // A supported sample rate with one or two channels.
  static bool supports(std::int64_t sampleRate, std::int64_t channelCount);
};

// Encodes with the restricted low-delay application. Samples short of a whole 20 ms frame wait
// for the next call.
class OpusAudioEncoder {
 public:
  static constexpr std::int32_t kDefaultMonoBitrate = 64000;
  static constexpr std::int32_t kDefaultStereoBitrate = 96000;
  static constexpr int kMaxPacketBytes = 4000;

  // Nothing for an unsupported format or when libopus refuses. A bitrate below 1 takes the
  // default for the channel count; one beyond 32 bits is clamped.
  static std::unique_ptr<OpusAudioEncoder> create(std::int64_t sampleRate,
                                                  std::int64_t channelCount, std::int64_t bitrate);
  ~OpusAudioEncoder();
  OpusAudioEncoder(const OpusAudioEncoder&) = delete;
  OpusAudioEncoder& operator=(const OpusAudioEncoder&) = delete;

  // The packets of every whole frame now available, in order; a frame libopus refuses is lost.
  std::vector<Bytes> encode(std::span<const float> samples);

  int channels() const { return channels_; }
  // Samples per channel in one 20 ms frame.
  int frameSize() const { return frameSize_; }
  // Interleaved samples waiting for a whole frame.
  std::size_t pendingSampleCount() const { return pending_.size(); }
  // The bitrate libopus works with.
  std::int32_t bitrate() const;

 private:
  OpusAudioEncoder(OpusEncoder* encoder, int channels, int frameSize);

  OpusEncoder* encoder_;
  int channels_;
  int frameSize_;
  std::vector<float> pending_;
};

class OpusAudioDecoder {
 public:
  // Longest packet libopus produces: 120 ms at 48 kHz, in samples per channel.
  static constexpr int kMaxFrameSamples = 5760;

  static std::unique_ptr<OpusAudioDecoder> create(std::int64_t sampleRate,
                                                  std::int64_t channelCount);
  ~OpusAudioDecoder();
  OpusAudioDecoder(const OpusAudioDecoder&) = delete;
  OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

  // Interleaved samples of one packet; nothing for an empty or undecodable packet.
  std::optional<std::vector<float>> decode(std::span<const std::uint8_t> packet);

  int channels() const { return channels_; }

 private:
  OpusAudioDecoder(OpusDecoder* decoder, int channels) : decoder_(decoder), channels_(channels) {}

  OpusDecoder* decoder_;
  int channels_;
};

}  // namespace norvane
