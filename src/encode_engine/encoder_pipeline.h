#pragma once

#include <functional>
#include <memory>

#include "async/broadcaster.h"
#include "encode_engine/encoded_frame.h"
#include "shared_models/display_models.h"
#include "shared_models/host_capabilities.h"
#include "shared_models/session_models.h"

namespace norvane {

// How the host drives a video encoder. The configure and stop operations block the caller until
// done; failures are thrown as EncoderError.
// Room for transitions a listener has not taken yet; they come seconds apart.
inline constexpr std::size_t kStateStreamCapacity = 256;

class EncoderPipelineProtocol {
 public:
  virtual ~EncoderPipelineProtocol() = default;

  virtual bool isEncoding() const = 0;
  virtual EncoderState encoderState() const = 0;
  virtual EncoderDiagnostics encoderDiagnostics() const = 0;

  virtual void configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                         EncodedFrameCodec codec) = 0;
  virtual void reconfigure(const DisplayDescriptor& display, StreamQualityPreset preset,
                           EncodedFrameCodec codec) = 0;
  // Without an implementation of their own, conformers configure standard dynamic range.
  virtual void configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                         EncodedFrameCodec codec, StreamDynamicRange) {
    configure(display, preset, codec);
  }
  virtual void reconfigure(const DisplayDescriptor& display, StreamQualityPreset preset,
                           EncodedFrameCodec codec, StreamDynamicRange) {
    reconfigure(display, preset, codec);
  }

  virtual void startEncoding() = 0;
  virtual void flush() = 0;
  virtual void stopEncoding() = 0;

  // Held weakly: the owner keeps the receiver alive.
  virtual void setEncodedFrameReceiver(const std::shared_ptr<EncodedFrameReceiver>& receiver) = 0;
  // A new stream for one listener: the state at subscription first, then every transition.
  virtual Broadcaster<EncoderState>::Subscription stateChanges() = 0;
  virtual void forceKeyframe() = 0;
  virtual void setBitrate(int) {}
};

// Whether this machine has a hardware HEVC encoder (VAAPI or NVENC that opens); the software
// HEVC encoder does not count. Probed on first use, once per process.
struct VideoEncoderCapabilities {
  static bool supportsHardwareHEVCEncode();
  VideoEncoderCapabilities() = delete;
};

}  // namespace norvane
