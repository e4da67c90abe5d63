#pragma once

#include "encode_engine/codec_session.h"

namespace norvane {

// Compression sessions over libavcodec. A hardware encoder (VAAPI, then NVENC) is tried first
// when one opened in the process's probe; libx264 / libx265 otherwise. Low-latency settings
// throughout: no B-frames, zero-latency tuning, VBV of one second at the average bitrate.
class LibavCodecSessionFactory : public CodecSessionFactory {
 public:
  struct Options {
    bool allowHardware = true;
    int threads = 0;  // 0: half the cores, at least one
  };
  LibavCodecSessionFactory() = default;
  explicit LibavCodecSessionFactory(Options options) : options_(options) {}

  Result create(const EncoderConfiguration& configuration) override;

 private:
  Options options_;
};

// True when a VAAPI or NVENC encoder for the codec opens on this machine (probed once per
// process and encoder).
bool libavHardwareEncoderOpens(EncodedFrameCodec codec);

}  // namespace norvane
