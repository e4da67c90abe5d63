#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture_engine/audio_sample_buffer.h"
#include "capture_engine/capture_engine_protocol.h"
#include "logging/logger.h"

namespace norvane {

// The platform's side of system-audio capture (PulseAudio on Linux).
class SystemAudioSource {
 public:
  using Deliver = std::function<void(std::shared_ptr<const AudioSampleBuffer>)>;
  using Fail = std::function<void(const std::string& message)>;

  virtual ~SystemAudioSource() = default;
  // Begins capturing without waiting for the platform; buffers then arrive through `deliver` on
  // the source's own thread, in capture order. A failure, now or later, ends the capture and is
  // reported once through `fail`.
  virtual void start(Deliver deliver, Fail fail) = 0;
  // Ends the capture; no callback runs once it returns. Idempotent.
  virtual void stop() = 0;
};

// The platform's audio source with its default settings (Linux: the PulseAudio monitor of the
// default sink).
std::shared_ptr<SystemAudioSource> makePlatformSystemAudioSource();

// The audio side of the capture engine: runs a source while capture runs and a receiver is
// set (nobody listening: no sound-server connection), and hands its buffers to the receiver from
// one consumer thread, one call at a time in capture order, so a slow receiver never holds up the
// capture thread. The conduit between them is bounded: while the receiver is stalled the oldest
// waiting buffers are dropped. The receiver is held weakly.
class SystemAudioCapture {
 public:
  // Half a second of 20 ms buffers.
  static constexpr std::size_t kConduitCapacity = 25;

  explicit SystemAudioCapture(std::shared_ptr<SystemAudioSource> source);
  ~SystemAudioCapture();
  SystemAudioCapture(const SystemAudioCapture&) = delete;
  SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

  // Replaces the receiver; clearing it also stops the source and tears the conduit down.
  void setReceiver(const std::shared_ptr<CaptureAudioReceiver>& receiver);
  // Capture begins: the source starts (afresh) once a receiver is set. A failure of the source is
  // logged and leaves screen capture alone.
  void start();
  // Capture ends: stops the source and tears the conduit down.
  void stop();

  // One captured buffer: dropped (nothing counted, no conduit made) while no receiver is set.
  void handleAudioBuffer(std::shared_ptr<const AudioSampleBuffer> buffer);

 private:
  struct Conduit;
  struct Shared;

  void startSourceLocked();
  void teardownConduit();

  std::shared_ptr<SystemAudioSource> source_;
  std::shared_ptr<Shared> shared_;
  std::mutex sourceMutex_;  // guards the two flags and serialises start and stop of the source
  bool capturing_ = false;
  bool sourceRunning_ = false;
};

}  // namespace norvane
