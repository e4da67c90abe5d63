#pragma once

#include <memory>
#include <string>

#include "async/broadcaster.h"
#include "capture_engine/capture_configuration.h"
#include "capture_engine/video_frame.h"
#include "shared_models/host_capabilities.h"

namespace norvane {

// Receives every complete screen frame, on the engine's capture thread; must return quickly.
class CaptureFrameReceiver {
 public:
  virtual ~CaptureFrameReceiver() = default;
  virtual void didCaptureFrame(const CapturedFrame& frame, const std::string& displayID) = 0;
};

// One buffer of captured system audio (filled in by the audio capture).
struct AudioSampleBuffer;

// Receives system audio one buffer at a time, in capture order.
class CaptureAudioReceiver {
 public:
  virtual ~CaptureAudioReceiver() = default;
  virtual void didCaptureAudioBuffer(const std::shared_ptr<const AudioSampleBuffer>& buffer) = 0;
};

// Room for state changes a listener has not taken yet.
inline constexpr std::size_t kCaptureStateStreamCapacity = 256;

// Screen (and system audio) capture of one display at a time. Start and stop block the caller
// until done; failures are thrown as CaptureEngineError. Receivers are held weakly.
class CaptureEngineProtocol {
 public:
  virtual ~CaptureEngineProtocol() = default;

  virtual bool isCapturing() const = 0;
  virtual CaptureState captureState() const = 0;
  virtual CaptureDiagnostics diagnostics() const = 0;

  virtual void startCapture(const std::string& displayID, StreamQualityPreset preset,
                            bool allowsHighResolution) = 0;
  // Without an implementation of its own a conformer captures in SDR.
  virtual void startCapture(const std::string& displayID, StreamQualityPreset preset,
                            bool allowsHighResolution, StreamDynamicRange) {
    startCapture(displayID, preset, allowsHighResolution);
  }
  void startCapture(const std::string& displayID, StreamQualityPreset preset) {
    startCapture(displayID, preset, false);
  }
  virtual void updateFrameRateLimit(int) {}
  virtual void stopCapture() = 0;
  virtual void setFrameReceiver(const std::shared_ptr<CaptureFrameReceiver>& receiver) = 0;
  virtual void setAudioReceiver(const std::shared_ptr<CaptureAudioReceiver>& receiver) = 0;
  // A new stream for one listener: the state at subscription first, then every transition.
  virtual Broadcaster<CaptureState>::Subscription stateChanges() = 0;
};

}  // namespace norvane
