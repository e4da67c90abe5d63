/*
 * Runs the recovery after a lost connection: waits, asks the delegate to reconnect, and repeats
 * until an attempt succeeds, the limit is reached or the run is cancelled. connectionLost() starts
 * the coroutine retryLoop(), which shares backoff_ and status_ with the other methods and holds a
 * RetryTask through which they stop it. Progress goes out both as changes of status_ and as
 * delegate calls; the loop awaits its own calls, while the other methods hand theirs to
 * notifyLater(). A recovery starts only from the connected phase, so after giving up,
 * connectionRestored() or reset() must come first.
 */
#include "shared_utilities/reconnect_manager.h"

#include <exception>
#include <functional>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>

#include "async/resumer.h"

namespace norvane {

// One run of the retry loop. Cancelling it never interrupts a delegate call under way: only the
// sleep is woken early, and the loop looks at `cancelled` at its own checkpoints.
struct ReconnectManager::RetryTask {
  bool cancelled = false;
  TimerHandle timer;
  std::shared_ptr<Resumer> sleeper;

  // The sleeper is emptied before it is resumed, so a second cancel() does not resume it again.
  // operation_aborted reaches sleep() as the exception it catches. With no sleep pending, the flag
  // alone stops the loop.
  void cancel() {
    cancelled = true;
    timer.cancel();
    if (auto s = std::exchange(sleeper, nullptr)) s->resume(asio::error::operation_aborted);
  }
};

namespace {

using DelegateCall = std::function<asio::awaitable<void>(ReconnectDelegate&)>;

// Parameters by value: they live in the coroutine frame, unlike a lambda's captures.
asio::awaitable<void> notifyDelegate(std::function<std::shared_ptr<ReconnectDelegate>()> current,
                                     DelegateCall call) {
  // The local shared_ptr keeps the delegate alive until the awaited call ends; an expired delegate
  // is skipped.
  if (auto delegate = current()) co_await call(*delegate);
}

}  // namespace

std::shared_ptr<ReconnectManager> ReconnectManager::create(
    asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
    ReconnectBackoff::Configuration configuration, std::weak_ptr<ReconnectDelegate> delegate) {
  return std::shared_ptr<ReconnectManager>(new ReconnectManager(
      std::move(executor), std::move(timers), configuration, std::move(delegate)));
}

// status_ is computed from backoff_, so backoff_ must be declared before status_ in the class.
ReconnectManager::ReconnectManager(asio::any_io_executor executor,
                                   std::shared_ptr<TimerSource> timers,
                                   ReconnectBackoff::Configuration configuration,
                                   std::weak_ptr<ReconnectDelegate> delegate)
    : executor_(std::move(executor)),
      timers_(std::move(timers)),
      backoff_(configuration),
      delegate_(std::move(delegate)),
      status_(initialStatus(std::nullopt)) {}

// A running loop holds a strong reference, so a task found here belongs to a loop that has not
// begun or is already over.
ReconnectManager::~ReconnectManager() {
  cancelRetryTask();
}

ReconnectStatus ReconnectManager::initialStatus(std::optional<std::string> hostName) const {
  return ReconnectStatus{ReconnectPhase::connected,
                         0,
                         backoff_.configuration().maxAttempts,
                         std::nullopt,
                         std::nullopt,
                         std::move(hostName)};
}

template <class Change>
void ReconnectManager::publish(Change change) {
  ReconnectStatus next = status_.get();
  change(next);
  status_.set(std::move(next));
}

template <class Call>
void ReconnectManager::notifyLater(Call call) {
  // The delegate is read when the notification runs, not when it is queued.
  auto current = [weak = weak_from_this()]() -> std::shared_ptr<ReconnectDelegate> {
    auto self = weak.lock();
    return self ? self->delegate_.lock() : nullptr;
  };
  asio::co_spawn(executor_, notifyDelegate(current, DelegateCall(std::move(call))), asio::detached);
}

void ReconnectManager::cancelRetryTask() {
  if (auto task = std::exchange(retryTask_, nullptr)) task->cancel();
}

void ReconnectManager::connectionLost(std::optional<std::string> reason,
                                      std::optional<std::string> hostName) {
  // Repeated reports during a recovery, or after giving up, are ignored, so they neither restart
  // the loop nor reset its count.
  if (status_.get().phase != ReconnectPhase::connected) return;
  backoff_.reset();
  publish([](ReconnectStatus& s) { s.phase = ReconnectPhase::evaluating; });
  publish([&](ReconnectStatus& s) { s.lastError = std::move(reason); });
  if (hostName) publish([&](ReconnectStatus& s) { s.lastConnectedHostName = std::move(hostName); });
  notifyLater(
      [](ReconnectDelegate& d) { return d.reconnectPhaseChanged(ReconnectPhase::evaluating, 0); });
  startRetryLoop();
}

void ReconnectManager::startRetryLoop() {
  cancelRetryTask();
  // The loop gets a weak pointer, so a manager that goes away before the loop begins is not kept
  // alive by it. Without a shared_ptr owner that pointer would be empty and the loop would end at
  // once.
  retryTask_ = std::make_shared<RetryTask>();
  asio::co_spawn(executor_, retryLoop(weak_from_this(), retryTask_), asio::detached);
}

void ReconnectManager::connectionRestored() {
  cancelRetryTask();
  backoff_.reset();
  // Rebuilds the status from scratch and carries over only the host name.
  status_.set(initialStatus(status_.get().lastConnectedHostName));
  notifyLater([](ReconnectDelegate& d) { return d.reconnectSucceeded(); });
}

void ReconnectManager::cancel() {
  cancelRetryTask();
  if (status_.get().phase == ReconnectPhase::connected) return;
  publish([](ReconnectStatus& s) { s.phase = ReconnectPhase::gaveUp; });
  publish([](ReconnectStatus& s) { s.lastError = kCancelledDescription; });
  const std::int64_t attempts = backoff_.attempt();
  notifyLater([attempts](ReconnectDelegate& d) { return d.reconnectGaveUp(attempts); });
}

// Returns to the connected phase without telling the delegate, and forgets the host name too.
void ReconnectManager::reset() {
  cancelRetryTask();
  backoff_.reset();
  status_.set(initialStatus(std::nullopt));
}

asio::awaitable<bool> ReconnectManager::sleep(std::shared_ptr<RetryTask> task, double seconds) {
  if (task->cancelled) co_return false;
  // durationFromSeconds makes NaN and negative delays zero and saturates beyond the clock's
  // range, so any delay the back-off computes gives a wait.
  const SteadyDuration wait = durationFromSeconds(seconds);
  // Resumer and timer handle are both stored in the task, so that RetryTask::cancel() can stop the
  // timer and wake the coroutine.
  auto arm = [this, task, wait](const std::shared_ptr<Resumer>& resumer) {
    task->sleeper = resumer;
    task->timer = timers_->schedule(wait, resumer->executor(), [resumer] { resumer->resume(); });
  };
  try {
    co_await suspendUntilResumed(arm);
  } catch (const std::system_error&) {
    co_return false;
  }
  task->sleeper.reset();
  // The run may have been cancelled after the timer fired but before the coroutine went on, so the
  // flag is read again.
  co_return !task->cancelled;
}

asio::awaitable<void> ReconnectManager::retryLoop(std::weak_ptr<ReconnectManager> weak,
                                                  std::shared_ptr<RetryTask> task) {
  // Held for as long as the loop runs, so a manager in recovery outlives its owner's reference.
  auto self = weak.lock();
  if (!self) co_return;
  ReconnectBackoff& backoff = self->backoff_;
  // With a limit of 3 the loop waits delay(0), delay(1) and delay(2) before attempts 1, 2 and 3,
  // then leaves with a count of 3 and gives up. A limit of 0 gives up without a wait or an
  // attempt.
  while (!task->cancelled && backoff.attempt() < backoff.configuration().maxAttempts) {
    const double wait = backoff.currentDelay();
    const std::int64_t failures = backoff.attempt();
    self->publish([](ReconnectStatus& s) { s.phase = ReconnectPhase::waitingToRetry; });
    self->publish([wait](ReconnectStatus& s) { s.nextRetryDelay = wait; });
    self->publish([failures](ReconnectStatus& s) { s.attempt = failures; });
    if (auto delegate = self->delegate_.lock())
      co_await delegate->reconnectPhaseChanged(ReconnectPhase::waitingToRetry, failures);

    if (!co_await self->sleep(task, wait)) co_return;

    // The status shows the failures so far while waiting, but the attempt's number, counted from
    // 1, while reconnecting: after one failure, 1 and then 2.
    const std::int64_t attempt = backoff.attempt() + 1;
    self->publish([](ReconnectStatus& s) { s.phase = ReconnectPhase::reconnecting; });
    self->publish([attempt](ReconnectStatus& s) { s.attempt = attempt; });
    if (auto delegate = self->delegate_.lock())
      co_await delegate->reconnectPhaseChanged(ReconnectPhase::reconnecting, attempt);

    // Without a delegate there is nobody to fail, so the attempt counts as a success.
    auto delegate = self->delegate_.lock();
    if (!delegate) {
      self->connectionRestored();
      co_return;
    }
    std::optional<std::string> failure;
    try {
      co_await delegate->performReconnectAttempt(attempt);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Drops the strong reference, so the loop does not keep the delegate alive past the attempt.
    delegate.reset();
    if (!failure) {
      // Also after a cancel() that came while the attempt ran: the connection is back.
      self->connectionRestored();
      co_return;
    }
    backoff.recordFailure();
    self->publish([&](ReconnectStatus& s) { s.lastError = std::move(failure); });
  }
  // Whoever cancelled the task has already set the status, so giving up here would report a second
  // ending.
  if (task->cancelled) co_return;
  self->publish([](ReconnectStatus& s) { s.phase = ReconnectPhase::gaveUp; });
  if (auto delegate = self->delegate_.lock()) co_await delegate->reconnectGaveUp(backoff.attempt());
}

}  // namespace norvane
