#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/screen_grabber.h"
#include "capture_engine/system_audio_capture.h"
#include "logging/logger.h"

namespace norvane {

// Captures one display at a time on a pacing thread of its own: at the preset's rate it asks the
// grabber whether the display changed, and only then grabs, converts to NV12 at the preset's
// size and hands the frame to the receiver. A still display still yields a frame at least once
// a second, and at once after requestFrame(), so a new keyframe never waits on an idle screen.
// System audio runs beside it (SystemAudioCapture) while capturing. It never restarts a failed
// stream itself.
class ScreenCaptureEngine final : public CaptureEngineProtocol {
 public:
  struct Options {
    unsigned converterThreads = 0;  // 0: every core, at most 8
    std::size_t frameBuffers = 4;   // the capture queue depth plus the one being filled
    std::shared_ptr<SystemAudioSource> audioSource;  // null: the platform's system audio
  };

  // Longest time without a frame while the display is still.
  static constexpr std::chrono::milliseconds kIdleRefreshInterval{1000};

  explicit ScreenCaptureEngine(std::shared_ptr<ScreenGrabberFactory> grabbers = nullptr);
  ScreenCaptureEngine(std::shared_ptr<ScreenGrabberFactory> grabbers, Options options);
  ~ScreenCaptureEngine() override;

  bool isCapturing() const override;
  CaptureState captureState() const override;
  CaptureDiagnostics diagnostics() const override;

  using CaptureEngineProtocol::startCapture;
  void startCapture(const std::string& displayID, StreamQualityPreset preset,
                    bool allowsHighResolution) override;
  void startCapture(const std::string& displayID, StreamQualityPreset preset,
                    bool allowsHighResolution, StreamDynamicRange dynamicRange) override;
  void updateFrameRateLimit(int framesPerSecond) override;
  void stopCapture() override;
  void setFrameReceiver(const std::shared_ptr<CaptureFrameReceiver>& receiver) override;
  void setAudioReceiver(const std::shared_ptr<CaptureAudioReceiver>& receiver) override;
  Broadcaster<CaptureState>::Subscription stateChanges() override;

  // Produce a frame now even if nothing changed (wired to the encoder's keyframe requests).
  void requestFrame();

  // The configuration of the recorded stream.
  std::optional<CaptureConfiguration> streamConfiguration() const;

 private:
  struct Stream;

  void transitionState(CaptureState state);
  void runStream(const std::shared_ptr<Stream>& stream);
  void handleFrame(const CapturedFrame& frame, const std::string& displayID);
  void handleStreamError(const std::string& message);
  std::shared_ptr<Stream> takeCurrentStream();
  static void endStream(const std::shared_ptr<Stream>& stream);

  std::shared_ptr<ScreenGrabberFactory> grabbers_;
  Options options_;
  mutable std::mutex mutex_;
  CaptureState state_ = CaptureState::stopped;
  CaptureDiagnostics diagnostics_;
  std::weak_ptr<CaptureFrameReceiver> frameReceiver_;
  SystemAudioCapture audio_;
  std::shared_ptr<Stream> stream_;
  Broadcaster<CaptureState> states_{kCaptureStateStreamCapacity};
  Logger logger_{"com.quellbrook.capture", "ScreenCaptureEngine"};
};

}  // namespace norvane
