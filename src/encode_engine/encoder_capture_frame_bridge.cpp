/*
 * A one-slot mailbox between two threads: didCaptureFrame fills pendingFrame_ and drainLoop
 * empties it, both under mutex_, while encoding runs unlocked. drainScheduled_ stays true until
 * the loop finds the slot empty under the lock, so a frame arriving during an encode needs no new
 * wake-up.
 */
#include "encode_engine/encoder_capture_frame_bridge.h"

#include <pthread.h>

#include "platform_linux/scheduling/thread_priority.h"

namespace norvane {

EncoderCaptureFrameBridge::EncoderCaptureFrameBridge(std::shared_ptr<LibavVideoEncoder> encoder)
    : encoder_(std::move(encoder)) {
  // Started in the constructor body, once the members the loop uses exist.
  encodeThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "capture-encode");
    ThreadPriority::shared().raiseCurrentThread();
    ThreadPriority::shared().makeCurrentThreadRealtime();
    drainLoop();
  });
}

EncoderCaptureFrameBridge::~EncoderCaptureFrameBridge() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pendingFrame_.reset();  // released unencoded
  }
  drainWanted_.notify_all();
  // A frame already being encoded is finished first, so destruction can wait for the encoder.
  encodeThread_.join();
}

void EncoderCaptureFrameBridge::setMirroringHandler(MirroringHandler handler) {
  std::lock_guard lock(handlerMutex_);
  mirroringHandler_ = std::move(handler);
}

std::uint64_t EncoderCaptureFrameBridge::coalescedFrames() const {
  std::lock_guard lock(mutex_);
  return coalescedFrames_;
}

void EncoderCaptureFrameBridge::didCaptureFrame(const CapturedFrame& frame,
                                                const std::string& displayID) {
  MirroringHandler mirror;
  {
    std::lock_guard lock(handlerMutex_);
    // Copied so that the handler runs unlocked and may itself replace the handler.
    mirror = mirroringHandler_;
  }
  if (mirror) mirror(frame, displayID);
  if (encoder_->encoderState() != EncoderState::encoding) return;
  bool submit = false;
  {
    std::lock_guard lock(mutex_);
    if (pendingFrame_) ++coalescedFrames_;
    pendingFrame_.emplace(frame, displayID);
    if (!drainScheduled_) {
      drainScheduled_ = true;
      submit = true;
    }
  }
  if (submit) drainWanted_.notify_one();
}

void EncoderCaptureFrameBridge::drainLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    drainWanted_.wait(lock, [this] { return stopping_ || drainScheduled_; });
    if (stopping_) return;
    while (pendingFrame_ && !stopping_) {
      CapturedFrame frame = std::move(pendingFrame_->first);
      pendingFrame_.reset();
      lock.unlock();
      // Checked again because the encoder may have stopped while the frame waited.
      if (encoder_->encoderState() == EncoderState::encoding) {
        try {
          encoder_->encodeFrame(frame);
        } catch (const EncoderError& error) {
          logger_.error("Bridge encode error: %s", error.what());
        }
      }
      // Released before locking, so that freeing the frame never holds up the capture thread.
      frame.reset();
      lock.lock();
    }
    drainScheduled_ = false;
  }
}

}  // namespace norvane
