#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "capture_engine/capture_engine_protocol.h"
#include "encode_engine/libav_video_encoder.h"
#include "logging/logger.h"

namespace norvane {

// Sits between a capture engine and one encoder. Frames are handed over on the capture thread
// and encoded on the bridge's own thread ("capture-encode"); when the encoder falls behind, only
// the newest waiting frame is encoded: the latest frame wins.
class EncoderCaptureFrameBridge final : public CaptureFrameReceiver {
 public:
  using MirroringHandler = std::function<void(const CapturedFrame&, const std::string& displayID)>;

  explicit EncoderCaptureFrameBridge(std::shared_ptr<LibavVideoEncoder> encoder);
  ~EncoderCaptureFrameBridge() override;

  // Never waits for the encoder.
  void didCaptureFrame(const CapturedFrame& frame, const std::string& displayID) override;

  // Sees every captured frame first, whatever the encoder's state. Set once by the owner.
  void setMirroringHandler(MirroringHandler handler);

  std::uint64_t coalescedFrames() const;

 private:
  void drainLoop();

  std::shared_ptr<LibavVideoEncoder> encoder_;
  Logger logger_{"com.quellbrook.host", "EncoderBridge"};
  mutable std::mutex mutex_;
  std::condition_variable drainWanted_;
  std::optional<std::pair<CapturedFrame, std::string>> pendingFrame_;
  bool drainScheduled_ = false;
  std::uint64_t coalescedFrames_ = 0;
  bool stopping_ = false;
  std::mutex handlerMutex_;
  MirroringHandler mirroringHandler_;
  std::thread encodeThread_;
};

}  // namespace norvane
