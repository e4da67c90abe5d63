/*
 * Hands out NV12 frames with recycled storage: acquire() takes a free buffer or, below the
 * maximum, adds one, and the frame's deleter puts it back. The deleters hold the pool's shared
 * state weakly, so a frame may outlive the pool.
 */
#include "capture_engine/video_frame.h"

namespace norvane {

namespace {
// Rows start on 64-byte boundaries so vector loads of one row never straddle the next.
constexpr int kRowAlignment = 64;
int alignedStride(int width) {
  // Rounds up to a multiple of 64: a width of 1366 gives 1408, and 1920 stays 1920.
  return (width + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}
}  // namespace

FrameBufferPool::FrameBufferPool(std::size_t maximumBuffers)
    : maximum_(maximumBuffers), shared_(std::make_shared<Shared>()) {}

std::shared_ptr<VideoFrame> FrameBufferPool::acquire(int width, int height) {
  const int stride = alignedStride(width);
  const std::size_t bytes = static_cast<std::size_t>(stride) * height * 3 / 2;
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->free.empty()) {
      buffer = std::move(shared_->free.back());
      shared_->free.pop_back();
    } else if (shared_->allocated < maximum_) {
      // Counts buffers in use as well as free ones, so a returned buffer does not change it.
      ++shared_->allocated;
    } else {
      return nullptr;
    }
  }
  // Done outside the lock; a recycled buffer of the same size needs no new allocation.
  buffer.resize(bytes);
  struct Owned : VideoFrame {
    std::vector<std::uint8_t> storage;
  };
  auto* frame = new Owned;
  frame->storage = std::move(buffer);
  frame->width = width;
  frame->height = height;
  frame->yStride = stride;
  frame->uvStride = stride;
  frame->y = frame->storage.data();
  frame->uv = frame->storage.data() + static_cast<std::size_t>(stride) * height;
  std::weak_ptr<Shared> pool = shared_;
  return std::shared_ptr<VideoFrame>(frame, [pool](VideoFrame* f) {
    auto* owned = static_cast<Owned*>(f);
    if (auto shared = pool.lock()) {
      std::lock_guard lock(shared->mutex);
      shared->free.push_back(std::move(owned->storage));
    }
    delete owned;
  });
}

std::size_t FrameBufferPool::allocatedBuffers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->allocated;
}

}  // namespace norvane
