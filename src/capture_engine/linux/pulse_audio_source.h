#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "capture_engine/system_audio_capture.h"

namespace norvane {

// System audio from PulseAudio (or PipeWire's pulse server): records the monitor of the default
// sink as 48 kHz stereo float in buffers of at most 20 ms, stamped on the steady clock the video
// frames use. Runs its own libpulse threaded main loop; buffers are delivered on that thread.
class PulseAudioSource final : public SystemAudioSource {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  // 20 ms: at most this many frames per buffer, so downstream encoders never accumulate input.
  static constexpr int kMaxBufferFrames = kSampleRate / 50;

  struct Options {
    // Server address as libpulse takes it ("unix:/path/native"); empty: the user's default.
    std::string server;
    // Source to record; the default follows the default sink.
    std::string device = "@DEFAULT_MONITOR@";
  };

  PulseAudioSource();
  explicit PulseAudioSource(Options options);
  ~PulseAudioSource() override;

  void start(Deliver deliver, Fail fail) override;
  void stop() override;

 private:
  struct Session;

  void stopLocked();

  Options options_;
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
};

}  // namespace norvane
