#pragma once

// Runs a viewer's recovery after it lost its connection to a host: waits by the back-off, asks
// its delegate to try again, counts failures, gives up when the attempts are used up, and
// publishes a ReconnectStatus for the viewer's interface. Reconnecting itself is the delegate's
// business; the manager only schedules, counts and reports.
//
// Every operation must be called on the executor given at creation (the viewer's main
// executor); the retry loop and the queued delegate notifications run there too. Waits go
// through the TimerSource, so tests run the whole schedule in virtual time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "async/timer_source.h"
#include "json/json.h"
#include "shared_utilities/reconnect_backoff.h"

namespace norvane {

enum class ReconnectPhase { connected, evaluating, reconnecting, waitingToRetry, gaveUp };
NORVANE_STRING_ENUM(ReconnectPhase, connected, evaluating, reconnecting, waitingToRetry, gaveUp)

struct ReconnectStatus {
  ReconnectPhase phase = ReconnectPhase::connected;
  // While waiting: failed attempts so far; while reconnecting: the running attempt (from 1).
  std::int64_t attempt = 0;
  std::int64_t maxAttempts = 0;
  // The delay of the current or last wait, seconds; none until the first wait.
  std::optional<double> nextRetryDelay;
  // The reason given with the loss, the last failed attempt's description, or the cancel text.
  std::optional<std::string> lastError;
  std::optional<std::string> lastConnectedHostName;

  bool operator==(const ReconnectStatus&) const = default;
};

// Held weakly by the manager. Only performReconnectAttempt may throw: returning means the
// connection is back, throwing means this attempt failed (what() becomes lastError). The three
// notifications must not throw.
class ReconnectDelegate {
 public:
  virtual ~ReconnectDelegate() = default;
  virtual asio::awaitable<void> performReconnectAttempt(std::int64_t attempt) = 0;
  // After the manager returned to connected through connectionRestored().
  virtual asio::awaitable<void> reconnectSucceeded() = 0;
  // After the manager entered gaveUp; `attempts` is the back-off's count of failures.
  virtual asio::awaitable<void> reconnectGaveUp(std::int64_t attempts) = 0;
  // After the status entered evaluating, waitingToRetry or reconnecting.
  virtual asio::awaitable<void> reconnectPhaseChanged(ReconnectPhase phase,
                                                      std::int64_t attempt) = 0;
};

class ReconnectManager : public std::enable_shared_from_this<ReconnectManager> {
 public:
  static constexpr const char* kCancelledDescription = "Cancelled by user";

  static std::shared_ptr<ReconnectManager> create(asio::any_io_executor executor,
                                                  std::shared_ptr<TimerSource> timers,
                                                  ReconnectBackoff::Configuration configuration,
                                                  std::weak_ptr<ReconnectDelegate> delegate = {});
  ~ReconnectManager();
  ReconnectManager(const ReconnectManager&) = delete;
  ReconnectManager& operator=(const ReconnectManager&) = delete;

  void setDelegate(std::weak_ptr<ReconnectDelegate> delegate) { delegate_ = std::move(delegate); }

  // Starts recovery from connected; ignored in every other phase. No reason clears lastError;
  // no host name keeps the one of an earlier loss.
  void connectionLost(std::optional<std::string> reason, std::optional<std::string> hostName);
  // The connection is back (the loop calls it after a successful attempt; the viewer may call it
  // at any time): ends recovery, keeps the host name, and tells the delegate.
  void connectionRestored();
  // Ends recovery as gaveUp with kCancelledDescription; nothing happens while connected.
  void cancel();
  // Ends recovery and returns silently to the initial status, host name cleared.
  void reset();

  ReconnectStatus status() const { return status_.get(); }
  // The status now, then each change: every field assignment the recovery makes is its own
  // change, as the viewer's interface would see it.
  Observable<ReconnectStatus>::Subscription statusUpdates(std::size_t capacity = 0) {
    return status_.subscribe(capacity);
  }
  const ReconnectBackoff& backoff() const { return backoff_; }
  void setBackoff(ReconnectBackoff backoff) { backoff_ = std::move(backoff); }

 private:
  struct RetryTask;

  ReconnectManager(asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
                   ReconnectBackoff::Configuration configuration,
                   std::weak_ptr<ReconnectDelegate> delegate);
  ReconnectStatus initialStatus(std::optional<std::string> hostName) const;
  template <class Change>
  void publish(Change change);
  void startRetryLoop();
  void cancelRetryTask();
  static asio::awaitable<void> retryLoop(std::weak_ptr<ReconnectManager> weak,
                                         std::shared_ptr<RetryTask> task);
  // False when the wait ended by cancellation.
  asio::awaitable<bool> sleep(std::shared_ptr<RetryTask> task, double seconds);
  // Queued, not awaited: the delegate is read when the notification runs.
  template <class Call>
  void notifyLater(Call call);

  const asio::any_io_executor executor_;
  const std::shared_ptr<TimerSource> timers_;
  ReconnectBackoff backoff_;
  std::weak_ptr<ReconnectDelegate> delegate_;
  Observable<ReconnectStatus> status_;
  // At most one loop runs; starting one cancels the previous.
  std::shared_ptr<RetryTask> retryTask_;
};

}  // namespace norvane
