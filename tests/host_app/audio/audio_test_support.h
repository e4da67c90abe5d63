#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "capture_engine/audio_sample_buffer.h"
#include "transport/data_channel_envelope.h"

namespace norvane::test {

// Interleaved sine, the same on every channel.
inline std::vector<float> tone(double frequency, int sampleRate, int channels, std::int64_t frames,
                               double amplitude = 0.5, std::int64_t firstFrame = 0) {
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(firstFrame + i) / sampleRate;
    const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
    for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = v;
  }
  return samples;
}

// Uniform white noise: makes an encoder spend its whole bit rate.
inline std::vector<float> noise(int channels, std::int64_t frames, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.5f, 0.5f);
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (auto& s : samples) s = value(random);
  return samples;
}

inline std::shared_ptr<AudioSampleBuffer> sampleBuffer(std::vector<float> samples,
                                                       double sampleRate, std::uint32_t channels,
                                                       MediaTime stamp = {}) {
  auto buffer = std::make_shared<AudioSampleBuffer>();
  buffer->format = AudioStreamDescription{sampleRate, channels};
  buffer->presentationTimestamp = stamp;
  buffer->sampleCount = static_cast<std::int64_t>(samples.size() / channels);
  buffer->samples = std::move(samples);
  return buffer;
}

// Power of one frequency in one channel (Goertzel).
inline double goertzelPower(std::span<const float> interleaved, int channels, int channel,
                            double sampleRate, double frequency) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
  double s1 = 0, s2 = 0;
  for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size();
       i += static_cast<std::size_t>(channels)) {
    const double s = interleaved[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The strongest frequency of a channel between 100 Hz and 8 kHz, on a 10 Hz grid.
inline double dominantFrequency(std::span<const float> interleaved, int channels, int channel,
                                double sampleRate) {
  double best = 0, bestPower = -1;
  for (double f = 100; f <= 8000; f += 10) {
    const double p = goertzelPower(interleaved, channels, channel, sampleRate, f);
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  return best;
}

inline double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The level of interleaved stereo where it sounds: the median RMS of its 10 ms blocks that are
// not silent, or the whole span's RMS when fewer than a quarter of them sound. A player starved
// on a loaded machine leaves gaps of silence in what the sink records, which pull the whole
// span's RMS down although every block that carries the tone has its level; a wrong gain or
// sample format changes every sounding block.
inline double soundingLevel(std::span<const float> interleaved, double sampleRate = 48000) {
  const auto block = static_cast<std::size_t>(sampleRate / 100) * 2;
  std::size_t blocks = 0;
  std::vector<double> sounding;
  for (std::size_t at = 0; at + block <= interleaved.size(); at += block, ++blocks) {
    const double level = rms(interleaved.subspan(at, block));
    if (level > 0.02) sounding.push_back(level);
  }
  if (sounding.empty() || sounding.size() * 4 < blocks) return rms(interleaved);
  const auto middle = sounding.begin() + static_cast<std::ptrdiff_t>(sounding.size() / 2);
  std::nth_element(sounding.begin(), middle, sounding.end());
  return *middle;
}

// Both channels of interleaved stereo carry `frequency` as their strongest tone, at the level of
// a sine of amplitude 0.5 (what the tests play). One step of the grid either way: a gap in a
// short capture on a loaded machine moves the peak by one (990 Hz for 1000), a wrong rate or
// channel by far more (1088 Hz for 44.1 kHz read as 48 kHz).
inline void expectStereoTone(std::span<const float> interleaved, double frequency,
                             double sampleRate = 48000) {
  EXPECT_NEAR(dominantFrequency(interleaved, 2, 0, sampleRate), frequency, 10);
  EXPECT_NEAR(dominantFrequency(interleaved, 2, 1, sampleRate), frequency, 10);
  EXPECT_NEAR(soundingLevel(interleaved, sampleRate), 0.5 / std::sqrt(2.0), 0.05);
}

constexpr int kAacSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};

inline int aacSampleRateIndex(int sampleRate) {
  for (int i = 0; i < 13; ++i)
    if (kAacSampleRates[i] == sampleRate) return i;
  throw std::invalid_argument("no AAC sample rate index");
}

// The AAC-LC AudioSpecificConfig a client builds from an audio frame's rate and channel count.
inline Bytes aacLcAudioSpecificConfig(int sampleRate, int channels) {
  const int index = aacSampleRateIndex(sampleRate);
  return {static_cast<std::uint8_t>((2 << 3) | (index >> 1)),
          static_cast<std::uint8_t>(((index & 1) << 7) | (channels << 3))};
}

// A raw AAC-LC access unit behind an ADTS header, for outside tools that read .aac files.
inline Bytes adtsFrame(const Bytes& unit, int sampleRate, int channels) {
  const int index = aacSampleRateIndex(sampleRate);
  const std::size_t length = unit.size() + 7;
  Bytes frame = {0xFF,
                 0xF1,
                 static_cast<std::uint8_t>((1 << 6) | (index << 2) | (channels >> 2)),
                 static_cast<std::uint8_t>(((channels & 3) << 6) | (length >> 11)),
                 static_cast<std::uint8_t>((length >> 3) & 0xFF),
                 static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
                 0xFC};
  frame.insert(frame.end(), unit.begin(), unit.end());
  return frame;
}

// libavcodec's AAC decoder, set up only from what an audio frame message says.
class AacTestDecoder {
 public:
  AacTestDecoder(int sampleRate, int channels) : channels_(channels) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    context_ = avcodec_alloc_context3(codec);
    const Bytes config = aacLcAudioSpecificConfig(sampleRate, channels);
    context_->extradata =
        static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(config.begin(), config.end(), context_->extradata);
    context_->extradata_size = static_cast<int>(config.size());
    context_->sample_rate = sampleRate;
    av_channel_layout_default(&context_->ch_layout, channels);
    if (avcodec_open2(context_, codec, nullptr) < 0)
      throw std::runtime_error("AAC decoder did not open");
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~AacTestDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  AacTestDecoder(const AacTestDecoder&) = delete;
  AacTestDecoder& operator=(const AacTestDecoder&) = delete;

  // Interleaved samples of every frame the unit completes; `frameSizes` gets each frame's length.
  std::vector<float> decode(const Bytes& unit, std::vector<int>* frameSizes = nullptr) {
    std::vector<float> out;
    av_new_packet(packet_, static_cast<int>(unit.size()));
    std::copy(unit.begin(), unit.end(), packet_->data);
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) throw std::runtime_error("AAC decoder refused a unit");
    while (avcodec_receive_frame(context_, frame_) == 0) {
      if (frame_->format != AV_SAMPLE_FMT_FLTP || frame_->ch_layout.nb_channels != channels_)
        throw std::runtime_error("unexpected decoded format");
      if (frameSizes) frameSizes->push_back(frame_->nb_samples);
      for (int i = 0; i < frame_->nb_samples; ++i)
        for (int c = 0; c < channels_; ++c)
          out.push_back(reinterpret_cast<const float*>(frame_->extended_data[c])[i]);
      av_frame_unref(frame_);
    }
    return out;
  }

 private:
  int channels_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// Collects what a pipeline sends, for the test thread to wait on.
class EnvelopeSink {
 public:
  void add(const DataChannelEnvelope& envelope) {
    std::lock_guard lock(mutex_);
    envelopes_.push_back(envelope);
    arrived_.notify_all();
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return envelopes_.size() >= count; });
  }
  std::vector<DataChannelEnvelope> envelopes() const {
    std::lock_guard lock(mutex_);
    return envelopes_;
  }
  // Each envelope through the wire form, as the client reads it.
  std::vector<AudioFrameMessage> received() const {
    std::vector<AudioFrameMessage> frames;
    for (const auto& envelope : envelopes())
      frames.push_back(DataChannelEnvelope::wireDecode(envelope.wireEncode()).decodeAudioFrame());
    return frames;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<DataChannelEnvelope> envelopes_;
};

}  // namespace norvane::test
