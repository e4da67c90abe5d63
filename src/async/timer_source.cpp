/*
 * Implements timers over two clocks, a real one built on asio::steady_timer and a virtual one that
 * moves only on request. Both create a TimerOp, whose atomic state lets either cancel() or
 * deliver() win, so a callback runs at most once. The steady engine fires from its wait handler;
 * the virtual one keeps ops in a map sorted by deadline, and advance() takes them out one by one
 * and runs the context after each. sleep() joins either engine to a Resumer, so that a cancelled
 * coroutine also disarms its timer.
 */
#include "async/timer_source.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "async/resumer.h"

namespace norvane {

SteadyDuration durationFromSeconds(double seconds) {
  if (!(seconds > 0)) return SteadyDuration::zero();  // also NaN
  const double nanos = seconds * 1e9;
  constexpr auto kMax = std::numeric_limits<SteadyDuration::rep>::max();
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (nanos >= 9223372036854775808.0) return SteadyDuration(kMax);
  // The range check above has to come first, because converting an out-of-range double to an
  // integer is undefined. The cast drops the fraction: 1.5e9 nanoseconds stay whole, while 2.7
  // become 2.
  return std::chrono::duration_cast<SteadyDuration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
}

namespace {

TimerSource::TimePoint saturatingAdd(TimerSource::TimePoint t, TimerSource::Duration d) {
  if (d <= TimerSource::Duration::zero()) return t;
  // Measures the room left before adding, since the sum itself could overflow. If the maximum were
  // 100, t 90 and d 20, the room of 10 is less than 20 and the result is 100.
  if (TimerSource::TimePoint::max() - t < d) return TimerSource::TimePoint::max();
  return t + d;
}

}  // namespace

bool detail::TimerOp::cancel() {
  int expected = kPending;
  if (!state_.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel))
    return false;
  // Only the winner of the state change touches onDue_, so this cannot collide with deliver().
  // Clearing it frees the captures now, even if a handle keeps the op.
  onDue_ = nullptr;
  release();
  return true;
}

void detail::TimerOp::fireFromAnyThread() {
  // The state stays pending until the posted call runs, so a cancel() in between still wins.
  asio::post(executor_, [self = shared_from_this()] { self->deliver(); });
}

void detail::TimerOp::deliver() {
  int expected = kPending;
  if (!state_.compare_exchange_strong(expected, kDelivered, std::memory_order_acq_rel)) return;
  // The state is already delivered, so a cancel() from inside the callback returns false and
  // leaves the running function alone. Moving it to a local frees its captures once it returns.
  auto fn = std::move(onDue_);
  onDue_ = nullptr;
  if (fn) fn();
}

asio::awaitable<void> TimerSource::sleep(Duration d) {
  // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto arm = [this, d](const std::shared_ptr<Resumer>& resumer) {
    auto op = start(d, resumer->executor(), [resumer] { resumer->resume(); });
    // The op holds the Resumer through its callback, so the hook points back weakly; a strong
    // pointer would form a cycle.
    resumer->onCancel([weak = std::weak_ptr<detail::TimerOp>(op)] {
      if (auto timer = weak.lock()) timer->cancel();
    });
  };
  co_await suspendUntilResumed(arm);
}

namespace {

class SteadyOp final : public detail::TimerOp {
 public:
  SteadyOp(const asio::any_io_executor& executor, std::function<void()> onDue)
      : TimerOp(executor, std::move(onDue)), timer_(executor) {}

  void arm(TimerSource::Duration after) {
    timer_.expires_after(after);
    // The wait handler owns the op, and so the timer, until the wait ends. A cancelled wait
    // reports an error and fires nothing; if the wait had already succeeded, the state check in
    // deliver() still rejects a cancelled op.
    timer_.async_wait(
        [self = std::static_pointer_cast<SteadyOp>(shared_from_this())](std::error_code ec) {
          // Runs on the timer's executor, which is the callback's.
          if (!ec) self->fireHere();
        });
  }

 protected:
  void release() override {
    // The timer object belongs to its executor; cancel it there.
    asio::post(executor(), [self = std::static_pointer_cast<SteadyOp>(shared_from_this())] {
      self->timer_.cancel();
    });
  }

 private:
  asio::steady_timer timer_;
};

}  // namespace

std::shared_ptr<detail::TimerOp> SteadyTimerSource::start(Duration after,
                                                          const asio::any_io_executor& executor,
                                                          std::function<void()> onDue) {
  auto op = std::make_shared<SteadyOp>(executor, std::move(onDue));
  // Arming is separate from construction because arm() calls shared_from_this(), which needs an
  // existing shared_ptr.
  op->arm(after < Duration::zero() ? Duration::zero() : after);
  return op;
}

namespace {
class VirtualOp;
}

// Owned by the source and referenced weakly by the ops it stores, which avoids a cycle. The
// sequence number breaks ties: two 5 s timers armed at time zero get keys (5 s, 0) and (5 s, 1),
// so the first armed fires first.
struct VirtualTimerSource::Queue {
  using Key = std::pair<TimePoint, std::uint64_t>;
  mutable std::mutex mutex;
  TimePoint now;
  std::uint64_t nextSequence = 0;
  std::map<Key, std::shared_ptr<VirtualOp>> armed;
};

namespace {

class VirtualOp final : public detail::TimerOp {
 public:
  VirtualOp(const asio::any_io_executor& executor, std::function<void()> onDue,
            std::weak_ptr<VirtualTimerSource::Queue> queue)
      : TimerOp(executor, std::move(onDue)), queue_(std::move(queue)) {}

  VirtualTimerSource::Queue::Key key{};
  using TimerOp::fireFromAnyThread;

 protected:
  void release() override {
    auto queue = queue_.lock();
    if (!queue) return;
    std::shared_ptr<VirtualOp> keepAlive;  // released outside the lock
    std::lock_guard lock(queue->mutex);
    auto it = queue->armed.find(key);
    // An op that was due at once keeps its default key and was never stored, so the identity check
    // prevents it from erasing another op's entry.
    if (it != queue->armed.end() && it->second.get() == this) {
      keepAlive = std::move(it->second);
      queue->armed.erase(it);
    }
  }

 private:
  std::weak_ptr<VirtualTimerSource::Queue> queue_;
};

}  // namespace

VirtualTimerSource::VirtualTimerSource(asio::io_context& context, TimePoint start)
    : TimerSource(context.get_executor()), context_(context), queue_(std::make_shared<Queue>()) {
  queue_->now = start;
}

VirtualTimerSource::~VirtualTimerSource() {
  // Armed timers die with the source; their callbacks never run. Destroyed outside the lock,
  // since a callback's captures may cancel other timers.
  std::map<Queue::Key, std::shared_ptr<VirtualOp>> armed;
  {
    std::lock_guard lock(queue_->mutex);
    armed.swap(queue_->armed);
  }
}

TimerSource::TimePoint VirtualTimerSource::now() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->now;
}

std::shared_ptr<detail::TimerOp> VirtualTimerSource::start(Duration after,
                                                           const asio::any_io_executor& executor,
                                                           std::function<void()> onDue) {
  auto op = std::make_shared<VirtualOp>(executor, std::move(onDue), queue_);
  bool dueNow = false;
  {
    std::lock_guard lock(queue_->mutex);
    if (after <= Duration::zero()) {
      dueNow = true;
    } else {
      op->key = {saturatingAdd(queue_->now, after), queue_->nextSequence++};
      queue_->armed.emplace(op->key, op);
    }
  }
  // Such an op skips the map, so pendingCount() does not include it; its callback waits in the
  // executor's queue.
  if (dueNow) op->fireFromAnyThread();
  return op;
}

void VirtualTimerSource::runReady() {
  // An io_context that ran out of work is stopped, and poll() would return without running
  // anything until it is restarted.
  context_.restart();
  context_.poll();
}

void VirtualTimerSource::advance(Duration d) {
  TimePoint target;
  {
    std::lock_guard lock(queue_->mutex);
    target = saturatingAdd(queue_->now, d);
  }
  // Work already queued runs at the old time first, so timers it arms or cancels are taken into
  // account before the clock moves.
  runReady();
  for (;;) {
    std::shared_ptr<VirtualOp> due;
    {
      std::lock_guard lock(queue_->mutex);
      auto first = queue_->armed.begin();
      // The map is read afresh on each pass because callbacks may change it. With advance(10 s)
      // from zero, a timer at 3 s that arms another for 4 s later gets it fired at 7 s; one armed
      // for 8 s later falls at 11 s and stays.
      if (first == queue_->armed.end() || first->first.first > target) break;
      due = std::move(first->second);
      queue_->armed.erase(first);
      // The clock is set before the callback runs, so now() there gives the deadline, and it is
      // never moved backwards.
      if (due->key.first > queue_->now) queue_->now = due->key.first;
    }
    // Called with the mutex released, since the callbacks run by runReady() may lock it through
    // start(), cancel() or now().
    due->fireFromAnyThread();
    runReady();
  }
  {
    std::lock_guard lock(queue_->mutex);
    if (target > queue_->now) queue_->now = target;
  }
  runReady();
}

std::size_t VirtualTimerSource::pendingCount() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->armed.size();
}

std::optional<TimerSource::TimePoint> VirtualTimerSource::nextDeadline() const {
  std::lock_guard lock(queue_->mutex);
  if (queue_->armed.empty()) return std::nullopt;
  return queue_->armed.begin()->first.first;
}

}  // namespace norvane
