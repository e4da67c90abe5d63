#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "json/bytes.h"

struct AVCodecContext;
struct AVAudioFifo;
struct AVFrame;
struct AVPacket;

namespace norvane {

// AAC-LC over libavcodec, giving raw access units (no ADTS header) of 1024 samples per channel.
// Input arrives in capture-sized buffers and is regrouped into whole frames in a FIFO; each call
// gives at most one access unit, and what is not yet encoded waits for the next call.
class AacAudioEncoder {
 public:
  static constexpr std::int64_t kMonoBitRate = 64000;
  static constexpr std::int64_t kMultiChannelBitRate = 128000;
  // Input waiting beyond this many frames is dropped, oldest first: callers that send buffers
  // longer than a frame would otherwise grow the FIFO without end.
  static constexpr int kMaxPendingFrames = 8;

  // Nothing when libavcodec cannot encode the format (sample rate, channel count).
  static std::unique_ptr<AacAudioEncoder> create(int sampleRate, int channels);
  ~AacAudioEncoder();
  AacAudioEncoder(const AacAudioEncoder&) = delete;
  AacAudioEncoder& operator=(const AacAudioEncoder&) = delete;

  // Takes interleaved float samples (whole frames of `channels` values); gives the next access
  // unit when one is ready.
  std::optional<Bytes> encode(std::span<const float> interleaved);

  int sampleRate() const;
  int channels() const;
  std::int64_t bitRate() const;
  // Samples per channel in one access unit.
  int frameSize() const;
  // Samples per channel waiting in the FIFO.
  int pendingFrames() const;

 private:
  AacAudioEncoder() = default;

  AVCodecContext* context_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<float> scratch_;
  std::int64_t nextPts_ = 0;
};

}  // namespace norvane
