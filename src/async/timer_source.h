#pragma once

// Time for everything that waits: a TimerSource gives the current time, an awaitable sleep and
// callback timers. Production code uses SteadyTimerSource; tests use VirtualTimerSource, whose
// clock moves only when the test calls advance(), so a 60 s prompt takes no real time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace norvane {

using SteadyDuration = std::chrono::steady_clock::duration;

// Seconds as a timer duration, truncated toward zero to whole nanoseconds. Negative and NaN give
// zero; values beyond the duration's range (including infinity) saturate at its maximum.
SteadyDuration durationFromSeconds(double seconds);

namespace detail {

// One armed timer. The engine calls fire…() when the deadline passes; the callback then runs on
// the timer's executor unless cancel() won first.
class TimerOp : public std::enable_shared_from_this<TimerOp> {
 public:
  TimerOp(asio::any_io_executor executor, std::function<void()> onDue)
      : executor_(std::move(executor)), onDue_(std::move(onDue)) {}
  virtual ~TimerOp() = default;
  TimerOp(const TimerOp&) = delete;
  TimerOp& operator=(const TimerOp&) = delete;

  // True when this call stopped the timer before its callback started. Called on the timer's
  // executor it guarantees the callback never runs afterwards; from other threads the callback
  // may already be running.
  bool cancel();
  bool isPending() const { return state_.load(std::memory_order_acquire) == kPending; }
  const asio::any_io_executor& executor() const { return executor_; }

 protected:
  // From any thread: queues the callback on the executor.
  void fireFromAnyThread();
  // Already on the executor: runs the callback now.
  void fireHere() { deliver(); }
  // Engine clean-up after a successful cancel.
  virtual void release() {}

 private:
  static constexpr int kPending = 0, kCancelled = 1, kDelivered = 2;
  void deliver();

  std::atomic<int> state_{kPending};
  asio::any_io_executor executor_;
  std::function<void()> onDue_;
};

}  // namespace detail

// Owner of a callback timer: destroying or cancelling it stops the callback, so a timer never
// outlives the object that armed it. Move-only; not itself thread-safe. Like any Asio object it
// must not outlive the execution context its callback runs on.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerOp> op) : op_(std::move(op)) {}
  TimerHandle(TimerHandle&&) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      op_ = std::move(other.op_);
    }
    return *this;
  }
  ~TimerHandle() { cancel(); }

  // Idempotent; see detail::TimerOp::cancel for the guarantee.
  void cancel() {
    if (op_) op_->cancel();
    op_.reset();
  }
  // Armed and neither fired nor cancelled.
  bool isPending() const { return op_ && op_->isPending(); }

 private:
  std::shared_ptr<detail::TimerOp> op_;
};

class TimerSource {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  virtual ~TimerSource() = default;
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  virtual TimePoint now() const = 0;

  // Where schedule() runs callbacks unless told otherwise (normally the main executor).
  const asio::any_io_executor& executor() const { return executor_; }

  // Runs `fn` once on the executor after `after` (zero or negative: as soon as possible).
  [[nodiscard]] TimerHandle schedule(Duration after, std::function<void()> fn) {
    return schedule(after, executor_, std::move(fn));
  }
  [[nodiscard]] TimerHandle schedule(Duration after, const asio::any_io_executor& executor,
                                     std::function<void()> fn) {
    return TimerHandle(start(after, executor, std::move(fn)));
  }

  // Suspends the calling coroutine for `d`; resumes on its own executor. Cancelling the
  // coroutine (for example by losing a race) ends the sleep at once with std::system_error
  // asio::error::operation_aborted and disarms the timer.
  asio::awaitable<void> sleep(Duration d);

 protected:
  explicit TimerSource(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  // Arms a timer whose callback runs on `executor`.
  virtual std::shared_ptr<detail::TimerOp> start(Duration after,
                                                 const asio::any_io_executor& executor,
                                                 std::function<void()> onDue) = 0;

 private:
  asio::any_io_executor executor_;
};

// Real time: std::chrono::steady_clock and asio::steady_timer.
class SteadyTimerSource final : public TimerSource {
 public:
  explicit SteadyTimerSource(asio::any_io_executor executor) : TimerSource(std::move(executor)) {}
  TimePoint now() const override { return Clock::now(); }

 protected:
  std::shared_ptr<detail::TimerOp> start(Duration after, const asio::any_io_executor& executor,
                                         std::function<void()> onDue) override;
};

// Virtual time for tests. The clock starts at `start` and moves only in advance(). Timers whose
// deadline has already passed (zero delays) are queued at once; the rest fire inside advance().
// The test thread drives `context` through advance() and runReady(); do not also run it on
// another thread.
class VirtualTimerSource final : public TimerSource {
 public:
  explicit VirtualTimerSource(asio::io_context& context, TimePoint start = TimePoint{});
  ~VirtualTimerSource() override;

  TimePoint now() const override;

  // Moves the clock forward by `d`. Each timer due by then fires in deadline order (equal
  // deadlines in the order they were armed), with now() set to its deadline and the context's
  // ready handlers run right after it, so a timer armed by that work fires too when it falls
  // within the step. Ends with now() at the old time plus `d`.
  void advance(Duration d);
  // Runs the context's ready handlers without moving the clock.
  void runReady();

  // Armed timers not yet fired or cancelled.
  std::size_t pendingCount() const;
  // Deadline of the earliest armed timer.
  std::optional<TimePoint> nextDeadline() const;

  struct Queue;

 protected:
  std::shared_ptr<detail::TimerOp> start(Duration after, const asio::any_io_executor& executor,
                                         std::function<void()> onDue) override;

 private:
  asio::io_context& context_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace norvane
