/*
 * Moves audio buffers from the source's callback thread to the receiver through a bounded queue
 * and a consumer thread, both made when the first buffer arrives with a receiver set. sourceMutex_
 * orders starting and stopping the source, while the mutex in Shared guards the receiver and the
 * conduit; where both are held, sourceMutex_ is taken first. Shutdown stops the source before the
 * conduit, so a late callback cannot build a new conduit after teardown.
 */
#include "capture_engine/system_audio_capture.h"

#include <atomic>
#include <thread>
#include <utility>

#include "async/broadcaster.h"

namespace norvane {

using AudioBufferRef = std::shared_ptr<const AudioSampleBuffer>;

// One run of the consumer thread and the bounded queue that feeds it.
struct SystemAudioCapture::Conduit {
  Broadcaster<AudioBufferRef> queue{kConduitCapacity};
  // Subscribed on construction, before the first send, so the first buffer is not missed.
  Broadcaster<AudioBufferRef>::Subscription subscription = queue.subscribe();
  std::atomic<bool> cancelled{false};
  std::thread consumer;
};

// What the source's callbacks and the consumer thread share with the capture; they hold it
// weakly, so a capture that is gone ends them.
struct SystemAudioCapture::Shared {
  std::mutex mutex;
  std::weak_ptr<CaptureAudioReceiver> receiver;
  std::shared_ptr<Conduit> conduit;
  Logger logger{"com.quellbrook.capture", "ScreenCaptureEngine"};
};

namespace {

template <class Shared, class Conduit>
void consume(const std::weak_ptr<Shared>& weakShared, const std::shared_ptr<Conduit>& conduit) {
  while (auto buffer = conduit->subscription.nextBlocking()) {
    // Checked after the wait, so a buffer taken out once teardown has begun is dropped.
    if (conduit->cancelled.load(std::memory_order_acquire)) return;
    std::shared_ptr<CaptureAudioReceiver> receiver;
    {
      // The receiver is looked up again for each buffer, so a replacement takes effect at the next
      // one. The lock is released before the call, so a slow receiver does not block deliver().
      auto shared = weakShared.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mutex);
      receiver = shared->receiver.lock();
    }
    if (receiver) receiver->didCaptureAudioBuffer(*buffer);
  }
}

template <class Shared, class Conduit>
void deliver(const std::shared_ptr<Shared>& shared, AudioBufferRef buffer) {
  std::shared_ptr<Conduit> conduit;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->receiver.expired()) return;
    if (!shared->conduit) {
      conduit = std::make_shared<Conduit>();
      // Made under the lock, so concurrent deliveries share one consumer. The thread holds the
      // conduit strongly, which keeps it alive even after a detach.
      conduit->consumer =
          std::thread([weak = std::weak_ptr<Shared>(shared), conduit] { consume(weak, conduit); });
      shared->conduit = conduit;
    } else {
      conduit = shared->conduit;
    }
  }
  conduit->queue.send(std::move(buffer));
}

}  // namespace

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<SystemAudioSource> source)
    : source_(std::move(source)), shared_(std::make_shared<Shared>()) {}

SystemAudioCapture::~SystemAudioCapture() {
  stop();
}

void SystemAudioCapture::setReceiver(const std::shared_ptr<CaptureAudioReceiver>& receiver) {
  {
    std::lock_guard lock(shared_->mutex);
    // Stored before the source starts; otherwise deliver() would find no receiver and drop the
    // first buffers.
    shared_->receiver = receiver;
  }
  {
    std::lock_guard lock(sourceMutex_);
    if (receiver && capturing_ && !sourceRunning_) startSourceLocked();
    if (!receiver && sourceRunning_) {
      source_->stop();
      sourceRunning_ = false;
    }
  }
  if (!receiver) teardownConduit();
}

void SystemAudioCapture::start() {
  std::lock_guard lock(sourceMutex_);
  // Recorded even when nobody listens, so that a later setReceiver() starts the source.
  capturing_ = true;
  bool listening;
  {
    std::lock_guard sharedLock(shared_->mutex);
    listening = !shared_->receiver.expired();
  }
  if (listening) startSourceLocked();
}

void SystemAudioCapture::startSourceLocked() {
  // sourceRunning_ stays false here, which keeps setReceiver() and stop() from calling through a
  // null source_.
  if (!source_) return;
  source_->stop();
  sourceRunning_ = true;
  std::weak_ptr<Shared> weak = shared_;
  source_->start(
      [weak](AudioBufferRef buffer) {
        if (auto shared = weak.lock()) deliver<Shared, Conduit>(shared, std::move(buffer));
      },
      [weak](const std::string& message) {
        if (auto shared = weak.lock())
          shared->logger.error("System audio capture failed: %s", message.c_str());
      });
}

void SystemAudioCapture::stop() {
  {
    std::lock_guard lock(sourceMutex_);
    capturing_ = false;
    if (std::exchange(sourceRunning_, false)) source_->stop();
  }
  teardownConduit();
}

void SystemAudioCapture::handleAudioBuffer(std::shared_ptr<const AudioSampleBuffer> buffer) {
  deliver<Shared, Conduit>(shared_, std::move(buffer));
}

void SystemAudioCapture::teardownConduit() {
  std::shared_ptr<Conduit> conduit;
  {
    std::lock_guard lock(shared_->mutex);
    // Taken out under the lock but joined outside it: consume() locks the same mutex, so joining
    // while holding it could deadlock.
    conduit = std::exchange(shared_->conduit, nullptr);
  }
  if (!conduit) return;
  conduit->cancelled.store(true, std::memory_order_release);
  conduit->queue.finish();
  if (!conduit->consumer.joinable()) return;
  // A receiver that tears the conduit down from its own call cannot wait for itself.
  if (conduit->consumer.get_id() == std::this_thread::get_id())
    conduit->consumer.detach();
  else
    conduit->consumer.join();
}

}  // namespace norvane
