#include "input_control/input_injection_queue.h"

#include <exception>
#include <utility>

#include <asio/post.hpp>

#include "async/executors.h"

namespace norvane {

std::shared_ptr<InputInjectionQueue> InputInjectionQueue::create(
    std::shared_ptr<InputInjectionServiceProtocol> service, asio::any_io_executor executor) {
  return std::shared_ptr<InputInjectionQueue>(
      new InputInjectionQueue(std::move(service), std::move(executor)));
}

InputInjectionQueue::InputInjectionQueue(std::shared_ptr<InputInjectionServiceProtocol> service,
                                         asio::any_io_executor executor)
    : service_(std::move(service)), executor_(std::move(executor)) {}

InputInjectionQueue::Admission InputInjectionQueue::submit(InputCommand command,
                                                           FailureHandler onFailure) {
  return enqueue(Job{std::move(command), std::move(onFailure)}, true);
}

void InputInjectionQueue::discardPending() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  ++generation_;
}

void InputInjectionQueue::releaseHeldPointerButton() {
  enqueue(Job{}, false);
}

InputInjectionQueue::Admission InputInjectionQueue::enqueue(Job job, bool bounded) {
  {
    std::lock_guard lock(mutex_);
    if (bounded && pending_.size() >= kMaxQueuedCommands) return Admission::full;
    job.generation = generation_;
    pending_.push_back(std::move(job));
    if (std::exchange(draining_, true)) return Admission::queued;
  }
  // Posted: co_spawn alone would start injecting right here when called on the executor.
  asio::post(executor_, [self = shared_from_this()] {
    spawnDetached(self->executor_, drain(self), "input injection");
  });
  return Admission::queued;
}

asio::awaitable<void> InputInjectionQueue::drain(std::shared_ptr<InputInjectionQueue> self) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(self->mutex_);
      if (self->pending_.empty()) {
        self->draining_ = false;
        co_return;
      }
      job = std::move(self->pending_.front());
      self->pending_.pop_front();
    }
    if (!job.command) {
      self->service_->releaseHeldPointerButton();
      continue;
    }
    std::optional<std::string> failure;
    try {
      co_await self->service_->inject(std::move(*job.command));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure || !job.onFailure) continue;
    {
      std::lock_guard lock(self->mutex_);
      if (job.generation != self->generation_) continue;
    }
    job.onFailure(*failure);
  }
}

}  // namespace norvane
