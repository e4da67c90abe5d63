/*
 * Decides when a session is lost and hands it to the resetForNextClient hook. start() launches
 * four watches, for the client's first data connection, its inbound traffic, its silence and the
 * capture state, while connection losses reported to onConnectionState start a grace timer. The
 * traffic observer runs on the activity executor and shares the time of the last message with the
 * liveness check under clientActivityLock_. Bodies hold the object weakly and lock it after a
 * wait. The reset is expected to call stop(), so a task must not run it while its own field could
 * still cancel it.
 */
#include "host_app/session/session_watchdogs.h"

#include <cstdio>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

namespace norvane {

namespace {

double secondsOf(SteadyDuration duration) {
  return std::chrono::duration<double>(duration).count();
}

// As the connection timeline writes seconds, so that the log and the timeline read alike.
std::string secondsText(SteadyDuration duration) {
  return ConnectionDebugger::secondsText(secondsOf(duration));
}

}  // namespace

std::shared_ptr<SessionWatchdogs> SessionWatchdogs::create(
    std::shared_ptr<CaptureEngineProtocol> captureEngine,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<ConnectionDebugger> connectionDebugger, Hooks hooks, Context context) {
  return std::shared_ptr<SessionWatchdogs>(
      new SessionWatchdogs(std::move(captureEngine), std::move(webRTCSessionManager),
                           std::move(connectionDebugger), std::move(hooks), std::move(context)));
}

SessionWatchdogs::SessionWatchdogs(std::shared_ptr<CaptureEngineProtocol> captureEngine,
                                   std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                                   std::shared_ptr<ConnectionDebugger> connectionDebugger,
                                   Hooks hooks, Context context)
    : captureEngine_(std::move(captureEngine)),
      webRTCSessionManager_(std::move(webRTCSessionManager)),
      connectionDebugger_(std::move(connectionDebugger)),
      hooks_(std::move(hooks)),
      context_(std::move(context)) {}

// Call it once per session. Each watch replaces its predecessor, so a repeated call does not leave
// two of a kind running.
void SessionWatchdogs::start() {
  {
    std::lock_guard lock(clientActivityLock_);
    // A time left from the previous session would make the new client look silent from the start.
    // The lock is needed because the activity observer writes from another executor.
    lastClientActivityAt_.reset();
  }
  captureFailureRestartAttempted_ = false;
  watchForDataConnection();
  observeClientActivity();
  startLivenessCheck();
  observeCaptureState();
}

// Cancels the tasks but leaves the activity time and the restart flag as they are; start() resets
// both.
void SessionWatchdogs::stop() {
  cancelAndClear(disconnectGraceTask_);
  cancelAndClear(dataConnectionTask_);
  cancelAndClear(clientActivityObserverTask_);
  cancelAndClear(livenessTask_);
  cancelAndClear(captureStateObserverTask_);
}

// Runs the reset as a coroutine of its own. Callers sit inside tasks that stop() cancels, and a
// reset awaited there would be cancelled by its own teardown.
void SessionWatchdogs::startDetachedReset(std::string reason, EventSeverity severity,
                                          std::optional<std::string> userErrorMessage) {
  asio::co_spawn(
      context_.mainExecutor,
      hooks_.resetForNextClient(std::move(reason), severity, std::move(userErrorMessage)),
      asio::detached);
}

void SessionWatchdogs::onConnectionState(ConnectionState state) {
  switch (state) {
    case ConnectionState::failed:
      logger_.error("Peer connection failed \u2014 grace period %fs before teardown",
                    secondsOf(disconnectGrace));
      startDisconnectGrace();
      break;
    case ConnectionState::disconnected:
      logger_.error("Peer disconnected \u2014 grace period %fs before teardown",
                    secondsOf(disconnectGrace));
      startDisconnectGrace();
      break;
    case ConnectionState::connected:
      logger_.info("Peer connected");
      // Without a pending timer this is the first connection or a repeated report, and there is no
      // recovery to note. States handled by the default branch leave a running timer alone.
      if (disconnectGraceTask_) {
        cancelAndClear(disconnectGraceTask_);
        connectionDebugger_->mark("transient disconnect recovered within grace period");
        logger_.info("Transient disconnect recovered \u2014 teardown cancelled");
      }
      break;
    default:
      break;
  }
}

void SessionWatchdogs::startDisconnectGrace() {
  // The first loss sets the deadline. A "failed" that follows "disconnected" two seconds later
  // does not extend it.
  if (disconnectGraceTask_) return;
  connectionDebugger_->mark("disconnect grace timer started (" + secondsText(disconnectGrace) +
                            "s)");
  auto body = [](std::weak_ptr<SessionWatchdogs> weak,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    co_await timers->sleep(disconnectGrace);
    // Covers a cancel that came too late to interrupt the sleep, for example when the peer
    // reconnected just as the timer fired.
    if (co_await isTaskCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    // Cleared before the reset so that stop() does not cancel this task, and before the check
    // below so that a later loss can start a new timer. Dropping the handle does not end the
    // running body.
    self->disconnectGraceTask_.reset();
    // Asks the transport itself, in case the recovery has not yet been reported through
    // onConnectionState.
    if (self->webRTCSessionManager_->connectionState() == ConnectionState::connected) co_return;
    self->connectionDebugger_->connectionLost("Peer disconnected and did not recover within " +
                                              secondsText(disconnectGrace) + "s grace period");
    co_await self->hooks_.resetForNextClient("Client disconnected", EventSeverity::warning,
                                             std::nullopt);
  };
  disconnectGraceTask_ = SessionTask::start(
      context_.mainExecutor, body(weak_from_this(), context_.timers), "disconnect grace timer");
}

// Not a pure query: tryNext takes a promotion out of the stream, so the caller has to act on the
// first true result.
bool SessionWatchdogs::hasClientArrived(EventStream<std::uint64_t>& promotions) const {
  // A promotion since the answer counts even when that connection is gone again: its loss is
  // the disconnect grace's to handle.
  return promotions.tryNext().has_value() || webRTCSessionManager_->hasAuthenticatedConnection();
}

void SessionWatchdogs::watchForDataConnection() {
  cancelAndClear(dataConnectionTask_);
  auto body = [](std::weak_ptr<SessionWatchdogs> weak, EventStream<std::uint64_t> promotions,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    // The wait is measured from the task's first run, not counted in check intervals, so late
    // wake-ups do not stretch the deadline.
    const TimerSource::TimePoint answeredAt = timers->now();
    bool graceStarted = false;
    for (;;) {
      co_await timers->sleep(dataConnectionCheckInterval);
      if (co_await isTaskCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      // The session was given up before its answer went out.
      const SessionPhase phase = self->hooks_.phase();
      // In these phases a client is still expected. Any other phase ends the watch without a
      // teardown.
      if (phase != SessionPhase::negotiating && phase != SessionPhase::pipelineStarting &&
          phase != SessionPhase::streaming) {
        co_return;
      }
      if (self->hasClientArrived(promotions)) {
        // The recovery is noted only if the grace period had been announced; a client that arrives
        // in time leaves no mark.
        if (graceStarted) {
          self->connectionDebugger_->mark("data connection opened within grace period");
          self->logger_.info("Data connection opened late — teardown cancelled");
        }
        co_return;
      }
      const SteadyDuration waited = timers->now() - answeredAt;
      // Two thresholds count from the same start. If the timeout were 10 s and the grace 5 s, the
      // warning would come at the first check from 10 s on and the teardown at the first from 15 s
      // on. The flag keeps the warning to one.
      if (!graceStarted && waited >= dataConnectionTimeout) {
        graceStarted = true;
        self->logger_.error(
            "Client did not open the data connection within %ss of the answer — grace "
            "period %ss before teardown",
            secondsText(dataConnectionTimeout).c_str(), secondsText(disconnectGrace).c_str());
        self->connectionDebugger_->mark(
            "data connection not opened within " + secondsText(dataConnectionTimeout) +
            "s of the answer — grace period (" + secondsText(disconnectGrace) + "s) started");
      }
      // A wake-up so late that both limits have passed falls through here, and the warning and the
      // teardown happen in the same round.
      if (waited < dataConnectionTimeout + disconnectGrace) continue;
      // Cleared first: the reset's stop() must not cancel the task running it.
      self->dataConnectionTask_.reset();
      self->connectionDebugger_->connectionLost(
          "Client did not open the data connection within " + secondsText(dataConnectionTimeout) +
          "s of the answer and the " + secondsText(disconnectGrace) + "s grace period");
      // Awaited directly, since the field is already empty. `self` keeps the object alive until
      // the reset has finished.
      co_await self->hooks_.resetForNextClient("Client did not open the data connection",
                                               EventSeverity::warning, std::nullopt);
      co_return;
    }
  };
  dataConnectionTask_ = SessionTask::start(
      context_.mainExecutor,
      body(weak_from_this(), webRTCSessionManager_->connectionPromotions(), context_.timers),
      "data connection watch");
}

void SessionWatchdogs::observeClientActivity() {
  cancelAndClear(clientActivityObserverTask_);
  auto body = [](std::weak_ptr<SessionWatchdogs> weak, EventStream<ReceivedDataMessage> messages,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    for (;;) {
      auto message = co_await messages.next();
      // The end of the message stream ends the observer, and the last recorded time stays in
      // place.
      if (!message) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      // A connection that has not authenticated is not the client: its traffic must not keep
      // the liveness check quiet.
      if (!self->webRTCSessionManager_->isAuthenticatedConnection(message->connectionGeneration))
        continue;
      // Held to the end of this round and released before the next co_await. A suspension with the
      // lock held could resume, and unlock, on a different thread.
      std::lock_guard lock(self->clientActivityLock_);
      // Uses the same timer source as the liveness check, so the two times can be subtracted.
      self->lastClientActivityAt_ = timers->now();
    }
  };
  // A strand: the task's cancellation is delivered on the executor the task runs on.
  clientActivityObserverTask_ = SessionTask::start(
      asio::make_strand(context_.activityExecutor),
      body(weak_from_this(), webRTCSessionManager_->receiveDataMessages(), context_.timers),
      "client activity observer");
}

void SessionWatchdogs::startLivenessCheck() {
  cancelAndClear(livenessTask_);
  auto body = [](std::weak_ptr<SessionWatchdogs> weak,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    for (;;) {
      if (co_await isTaskCancelled()) co_return;
      co_await timers->sleep(livenessCheckInterval);
      if (co_await isTaskCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      // Silence counts against the client only while streaming over a connected transport. A lost
      // connection is left to the disconnect grace.
      if (self->hooks_.phase() != SessionPhase::streaming ||
          self->webRTCSessionManager_->connectionState() != ConnectionState::connected) {
        continue;
      }
      std::optional<TimerSource::TimePoint> last;
      {
        std::lock_guard lock(self->clientActivityLock_);
        // Copied out so that the lock is not held while the silence is judged and reported.
        last = self->lastClientActivityAt_;
      }
      // No authenticated message has arrived yet, so there is no silence to measure; a client that
      // never connects is the data connection watch's concern.
      if (!last) continue;
      const SteadyDuration silence = timers->now() - *last;
      // Silence exactly equal to the timeout still passes. As the check runs at intervals, a
      // teardown can come up to about one interval after the limit.
      if (!(silence > clientLivenessTimeout)) continue;
      char seconds[32];
      // Rounded to whole seconds for the texts, so 12.4 reads as "12".
      std::snprintf(seconds, sizeof seconds, "%.0f", secondsOf(silence));
      self->logger_.error("Client liveness timeout \u2014 no inbound traffic for %ss", seconds);
      self->connectionDebugger_->connectionLost(
          std::string("Client liveness timeout \u2014 no inbound traffic for ") + seconds +
          "s while transport reported connected");
      // livenessTask_ still refers to this task, so the reset must run detached from it.
      self->startDetachedReset("Client unresponsive \u2014 connection presumed lost",
                               EventSeverity::warning, std::nullopt);
      co_return;
    }
  };
  livenessTask_ = SessionTask::start(context_.mainExecutor, body(weak_from_this(), context_.timers),
                                     "liveness watchdog");
}

void SessionWatchdogs::observeCaptureState() {
  cancelAndClear(captureStateObserverTask_);
  auto body = [](std::weak_ptr<SessionWatchdogs> weak,
                 Broadcaster<CaptureState>::Subscription states) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    for (;;) {
      auto state = co_await states.next();
      if (!state) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      // Awaited in place, so the next state is not taken up until a recovery attempt for this one
      // has ended. That keeps two restarts from overlapping.
      co_await self->onCaptureState(*state);
    }
  };
  captureStateObserverTask_ = SessionTask::start(
      context_.mainExecutor, body(weak_from_this(), captureEngine_->stateChanges()),
      "capture state observer");
}

asio::awaitable<void> SessionWatchdogs::onCaptureState(CaptureState state) {
  // Recorded before the phase test, so the timeline also shows states that lead to no action.
  connectionDebugger_->record("capture", std::string(rawValue(state)));
  const SessionPhase phase = hooks_.phase();
  // Outside these two phases no running stream depends on the capture, and its states need no
  // reaction.
  if (phase != SessionPhase::streaming && phase != SessionPhase::pipelineStarting) co_return;
  if (state == CaptureState::permissionBlocked) {
    // Lost display access gets no restart attempt, unlike a failed capture. The user gets a
    // message with the steps that restore it.
    connectionDebugger_->connectionLost("Display access (X server) lost mid-session");
    startDetachedReset("Display access (X server) blocked", EventSeverity::error,
                       "Display access (X server) was lost: the host can no longer reach the X "
                       "display. Restore its access (DISPLAY and XAUTHORITY) and ask the client "
                       "to reconnect.");
  } else if (state == CaptureState::failed) {
    co_await handleCaptureFailure();
  }
}

asio::awaitable<void> SessionWatchdogs::handleCaptureFailure() {
  logger_.error("Capture engine failed mid-session");
  const char* const userMessage = "Screen capture failed. Waiting for a new client.";
  // The flag is still up if an earlier attempt did not succeed, and then the session is given up.
  // A restart that works lowers it, so a failure an hour later gets an attempt of its own.
  if (captureFailureRestartAttempted_) {
    connectionDebugger_->connectionLost("Screen capture failed again after a restart attempt");
    startDetachedReset("Screen capture failed", EventSeverity::error, userMessage);
    co_return;
  }
  captureFailureRestartAttempted_ = true;
  connectionDebugger_->mark("capture failed \u2014 attempting pipeline restart");
  try {
    co_await context_.timers->sleep(captureRecoveryPause);
  } catch (const std::exception&) {
    // A cancelled pause only cuts the wait short.
  }
  // The engine is asked again because the pause gives it time to recover; restarting a capture
  // that works would interrupt the stream for nothing.
  if (captureEngine_->captureState() != CaptureState::failed) {
    connectionDebugger_->mark("capture recovered on its own \u2014 restart skipped");
    captureFailureRestartAttempted_ = false;
    co_return;
  }
  std::string failure;
  try {
    co_await hooks_.restartStream();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    // The flag stays raised on this path, so another failure reported before the reset takes hold
    // does not start a second restart.
    connectionDebugger_->connectionLost("Pipeline restart after capture failure failed: " +
                                        failure);
    startDetachedReset("Screen capture failed and could not be restarted", EventSeverity::error,
                       userMessage);
    co_return;
  }
  captureFailureRestartAttempted_ = false;
  connectionDebugger_->mark("pipeline restarted after capture failure");
  logger_.info("Pipeline restarted after capture failure");
}

}  // namespace norvane
