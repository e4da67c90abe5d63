#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "shared_models/encoded_frame_codec.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace norvane::loopback {

// libavcodec's H.264 or HEVC decoder fed one Annex B access unit at a time, tuned for latency:
// every access unit yields its picture at once (no reordering delay), slices decode in parallel.
class VideoDecoder {
 public:
  explicit VideoDecoder(EncodedFrameCodec codec);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  struct Result {
    int pictures = 0;  // pictures the decoder gave back for this access unit
    bool failed = false;
    std::string error;
    int width = 0;
    int height = 0;
  };
  Result decode(std::span<const std::uint8_t> accessUnit);
  EncodedFrameCodec codec() const { return codec_; }

 private:
  EncodedFrameCodec codec_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace norvane::loopback
