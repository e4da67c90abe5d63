#pragma once

// The one low-level suspension point of the async kit: a coroutine suspends, hands a Resumer to
// whatever will wake it (a timer, a queue), and is resumed on its own executor. Timers and
// broadcaster subscriptions are built on it, so both honour Asio's per-operation cancellation
// (the `||` / parallel-group races) the same way.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

namespace norvane {

namespace detail {
struct ResumerRegistryState;
}

// Completion of one suspended coroutine. resume() may be called from any thread; the first of
// resume() and a cancellation of the waiting coroutine wins, and the coroutine continues on its
// own executor (never inline in the caller of resume()).
class Resumer : public std::enable_shared_from_this<Resumer> {
 public:
  ~Resumer();
  Resumer(const Resumer&) = delete;
  Resumer& operator=(const Resumer&) = delete;

  // Wakes the coroutine; a non-zero code makes its co_await throw std::system_error.
  // Returns false when it was already woken or cancelled.
  bool resume(std::error_code ec = {});

  // Called once, on the cancelling thread, when the waiting coroutine is cancelled before
  // resume(); lets the waker drop its reference. Runs at once if cancellation already won.
  void onCancel(std::function<void()> hook);

  bool isDone() const { return done_.load(std::memory_order_acquire); }
  const asio::any_io_executor& executor() const { return executor_; }

 private:
  friend struct ResumerAccess;
  Resumer() = default;
  void cancelFromSlot();
  void deliver(std::error_code ec);
  // Hands the handler over without resuming (its execution context is shutting down).
  std::function<void(std::error_code)> takeForShutdown();

  std::atomic<bool> done_{false};
  asio::any_io_executor executor_;
  std::function<void(std::error_code)> handler_;
  asio::cancellation_slot slot_;
  std::mutex hookMutex_;
  std::function<void()> cancelHook_;
  bool cancelled_ = false;
  std::shared_ptr<detail::ResumerRegistryState> registry_;
};

// Suspends the calling coroutine until the Resumer given to `arm` is resumed. `arm` runs once,
// right after suspension, on the coroutine's thread. Throws std::system_error with
// asio::error::operation_aborted when the coroutine is cancelled first (terminal, partial or
// total). A waiter whose execution context is destroyed is dropped like any pending Asio
// operation, so a forgotten waiter cannot keep its coroutine alive in a cycle.
asio::awaitable<void> suspendUntilResumed(std::function<void(const std::shared_ptr<Resumer>&)> arm);

}  // namespace norvane
