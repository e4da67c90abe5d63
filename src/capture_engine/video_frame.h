#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture_engine/media_time.h"

namespace norvane {

// One captured screen frame in NV12 (BT.709, limited range). It owns its pixels: they go back to
// the pool they came from when the last reference is dropped.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::uint8_t* y = nullptr;
  int yStride = 0;
  std::uint8_t* uv = nullptr;
  int uvStride = 0;
  MediaTime presentationTimestamp;
  MediaTime duration;
  // Steady-clock nanoseconds: grab started, grab done, converted frame ready.
  std::int64_t captureStartNanos = 0;
  std::int64_t grabEndNanos = 0;
  std::int64_t captureEndNanos = 0;

  bool hasImage() const { return y != nullptr && uv != nullptr && width > 0 && height > 0; }
};

// What travels from the capture engine to its frame receiver (the stand-in for a sample buffer).
using CapturedFrame = std::shared_ptr<const VideoFrame>;

// A few NV12 buffers reused frame after frame, so a display costs a fixed amount of memory.
// acquire() gives nothing when every buffer is still held downstream (the frame is then skipped).
class FrameBufferPool {
 public:
  explicit FrameBufferPool(std::size_t maximumBuffers);

  std::shared_ptr<VideoFrame> acquire(int width, int height);

  std::size_t allocatedBuffers() const;
  std::size_t maximumBuffers() const { return maximum_; }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> free;
    std::size_t allocated = 0;
  };
  std::size_t maximum_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace norvane
