// The session's watchers (connection, control channel, client activity, liveness, capture) and
// the reset that returns the host to awaiting a client.

#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "host_app/session/host_session_coordinator.h"

namespace norvane {

namespace {

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

asio::awaitable<void> HostSessionCoordinator::resetForNextClient(
    std::string reason, EventSeverity severity, std::optional<std::string> userErrorMessage) {
  connectionDebugger_->mark("resetForNextClient: " + reason);
  cancelAndClear(disconnectGraceTask_);
  cancelAndClear(clientActivityObserverTask_);
  cancelAndClear(livenessWatchdogTask_);
  cancelAndClear(captureStateObserverTask_);
  // The old client's signaling connection goes before the first suspension: a client that
  // connects while the engines stop below must not be the one cut off.
  services_.signalingService->dropCurrentConnection();
  services_.inputCommandRouter->stopListening();
  services_.streamingCoordinator->stopCoordinating();
  // Nothing of the old session may keep capturing or encoding for nobody: the adaptive loop,
  // audio and extra displays stop here too.
  cancelAndClear(adaptiveStreamingTask_);

  co_await stopMedia();
  co_await services_.webRTCSessionManager->closeSession();
  services_.webRTCSessionManager->configureControlChannelGuard(nullptr);

  services_.performanceStateController->activePreset.reset();
  services_.performanceStateController->recomputeProfile();
  activeSessionID_.set(std::nullopt);
  activeClientID_.reset();
  activeClientFingerprint_.clear();
  activeSignalingConnectionID_.reset();
  connectedClientName_.set(std::nullopt);
  hasPublishedInitialSessionState_ = false;
  hasSentInitialDataChannelState_ = false;
  cancelAndClear(pendingDisplayLayoutChangeTask_);
  cancelAndClear(initialDataChannelRetryTask_);
  latestObservedLayout_.reset();
  activeStreamDisplayRestartKey_.reset();
  isApplyingPerformanceProfile_ = false;
  needsPerformanceProfileReapply_ = false;
  errorMessage_.set(std::move(userErrorMessage));
  setPhase(SessionPhase::awaitingClient);
  if (services_.ensureDiscoveryAdvertising) co_await services_.ensureDiscoveryAdvertising();
  appendEvent(severity, "Session", reason);
}

void HostSessionCoordinator::startDetachedReset(std::string reason, EventSeverity severity,
                                                std::optional<std::string> userErrorMessage) {
  auto body = [](std::weak_ptr<HostSessionCoordinator> weak, std::string why, EventSeverity level,
                 std::optional<std::string> message) -> asio::awaitable<void> {
    if (auto self = weak.lock())
      co_await self->resetForNextClient(std::move(why), level, std::move(message));
  };
  asio::co_spawn(context_.mainExecutor,
                 body(weak_from_this(), std::move(reason), severity, std::move(userErrorMessage)),
                 asio::detached);
}

template <class Stream, class T>
asio::awaitable<void> HostSessionCoordinator::observe(
    std::weak_ptr<HostSessionCoordinator> weak, Stream items,
    asio::awaitable<void> (HostSessionCoordinator::*handler)(T)) {
  if (weak.expired()) co_return;
  for (;;) {
    auto item = co_await items.next();
    if (!item) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    co_await (self.get()->*handler)(std::move(*item));
  }
}

void HostSessionCoordinator::observeConnectionState() {
  cancelAndClear(connectionObserverTask_);
  connectionObserverTask_ =
      startTask(observe(weak_from_this(), services_.webRTCSessionManager->connectionStateUpdates(),
                        &HostSessionCoordinator::onConnectionState),
                "connection state observer");
}

asio::awaitable<void> HostSessionCoordinator::onConnectionState(ConnectionState state) {
  auto& manager = *services_.webRTCSessionManager;
  connectionDebugger_->record("connection", std::string(rawValue(state)),
                              {{"peerState", std::string(rawValue(manager.peerConnectionState()))},
                               {"dataChannel", std::string(rawValue(manager.dataChannelState()))},
                               {"phase", std::string(rawValue(phase_.get()))}});
  switch (state) {
    case ConnectionState::failed:
      logger_.error("Peer connection failed \u2014 grace period %fs before teardown",
                    disconnectGraceSeconds);
      startDisconnectGraceTimer();
      break;
    case ConnectionState::disconnected:
      logger_.error("Peer disconnected \u2014 grace period %fs before teardown",
                    disconnectGraceSeconds);
      startDisconnectGraceTimer();
      break;
    case ConnectionState::connected: {
      logger_.info("Peer connected");
      if (disconnectGraceTask_) {
        cancelAndClear(disconnectGraceTask_);
        connectionDebugger_->mark("transient disconnect recovered within grace period");
        logger_.info("Transient disconnect recovered \u2014 teardown cancelled");
      }
      const auto session = activeSessionID_.get();
      const SessionPhase phase = phase_.get();
      if (session && !hasPublishedInitialSessionState_ &&
          (phase == SessionPhase::negotiating || phase == SessionPhase::pipelineStarting ||
           phase == SessionPhase::streaming)) {
        co_await publishInitialSessionState(*session);
      }
      break;
    }
    default:
      break;
  }
}

void HostSessionCoordinator::startDisconnectGraceTimer() {
  if (disconnectGraceTask_) return;
  connectionDebugger_->mark("disconnect grace timer started (" +
                            oneDecimal(disconnectGraceSeconds) + "s)");
  auto body = [](std::weak_ptr<HostSessionCoordinator> weak,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    co_await timers->sleep(durationFromSeconds(disconnectGraceSeconds));
    if (co_await isTaskCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    self->disconnectGraceTask_.reset();
    if (self->services_.webRTCSessionManager->connectionState() == ConnectionState::connected)
      co_return;
    self->connectionDebugger_->connectionLost("Peer disconnected and did not recover within " +
                                              oneDecimal(disconnectGraceSeconds) +
                                              "s grace period");
    co_await self->resetForNextClient("Client disconnected", EventSeverity::warning, std::nullopt);
  };
  disconnectGraceTask_ =
      startTask(body(weak_from_this(), context_.timers), "disconnect grace timer");
}

void HostSessionCoordinator::observeDataChannelState() {
  cancelAndClear(dataChannelObserverTask_);
  dataChannelObserverTask_ =
      startTask(observe(weak_from_this(), services_.webRTCSessionManager->dataChannelStateUpdates(),
                        &HostSessionCoordinator::onDataChannelState),
                "data channel observer");
}

asio::awaitable<void> HostSessionCoordinator::onDataChannelState(DataChannelState state) {
  connectionDebugger_->record("dataChannel", std::string(rawValue(state)));
  const auto session = activeSessionID_.get();
  if (state != DataChannelState::open || !session || !hasPublishedInitialSessionState_ ||
      hasSentInitialDataChannelState_) {
    co_return;
  }
  std::string failure;
  DisplayLayout layout;
  try {
    layout = co_await currentDisplayLayout();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    logger_.error("Failed to fetch display layout for initial data-channel send: %s",
                  failure.c_str());
    co_return;
  }
  if (sendDisplayStateMessages(layout, *session, "initial", std::nullopt)) {
    logger_.info("Initial data channel messages sent on data-channel open");
  }
}

void HostSessionCoordinator::observeDisplayLayoutChanges() {
  if (displayLayoutObserverTask_) displayLayoutObserverTask_->cancel();
  auto observing =
      std::dynamic_pointer_cast<DisplayLayoutObserving>(services_.displayLayoutProvider);
  if (!observing) return;
  displayLayoutObserverTask_ = startTask(observe(weak_from_this(), observing->layoutChanges(),
                                                 &HostSessionCoordinator::onDisplayLayoutChange),
                                         "display layout observer");
}

// Remapping or restarting the stream on a layout change is not built yet; the latest layout is
// kept so the session's display state can be checked against it.
asio::awaitable<void> HostSessionCoordinator::onDisplayLayoutChange(DisplayLayout layout) {
  latestObservedLayout_ = std::move(layout);
  co_return;
}

void HostSessionCoordinator::observeClientActivity() {
  cancelAndClear(clientActivityObserverTask_);
  auto body = [](std::weak_ptr<HostSessionCoordinator> weak,
                 EventStream<ReceivedDataMessage> messages,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    for (;;) {
      auto message = co_await messages.next();
      if (!message) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      // A connection that has not authenticated is not the client: its traffic must not keep
      // the liveness check quiet.
      if (!self->services_.webRTCSessionManager->isAuthenticatedConnection(
              message->connectionGeneration))
        continue;
      std::lock_guard lock(self->clientActivityLock_);
      self->lastClientActivityAt_ = timers->now();
    }
  };
  // A strand: the task's cancellation is delivered on the executor the task runs on.
  clientActivityObserverTask_ = SessionTask::start(
      asio::make_strand(context_.activityExecutor),
      body(weak_from_this(), services_.webRTCSessionManager->receiveDataMessages(),
           context_.timers),
      "client activity observer");
}

void HostSessionCoordinator::startLivenessWatchdog() {
  cancelAndClear(livenessWatchdogTask_);
  auto body = [](std::weak_ptr<HostSessionCoordinator> weak,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    for (;;) {
      if (co_await isTaskCancelled()) co_return;
      co_await timers->sleep(livenessCheckInterval);
      if (co_await isTaskCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      if (self->phase_.get() != SessionPhase::streaming ||
          self->services_.webRTCSessionManager->connectionState() != ConnectionState::connected) {
        continue;
      }
      std::optional<TimerSource::TimePoint> last;
      {
        std::lock_guard lock(self->clientActivityLock_);
        last = self->lastClientActivityAt_;
      }
      if (!last) continue;
      const double silence = std::chrono::duration<double>(timers->now() - *last).count();
      if (!(silence > clientLivenessTimeoutSeconds)) continue;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.0f", silence);
      self->logger_.error("Client liveness timeout \u2014 no inbound traffic for %ss", seconds);
      self->connectionDebugger_->connectionLost(
          std::string("Client liveness timeout \u2014 no inbound traffic for ") + seconds +
          "s while transport reported connected");
      self->startDetachedReset("Client unresponsive \u2014 connection presumed lost",
                               EventSeverity::warning, std::nullopt);
      co_return;
    }
  };
  livenessWatchdogTask_ = startTask(body(weak_from_this(), context_.timers), "liveness watchdog");
}

void HostSessionCoordinator::observeCaptureState() {
  cancelAndClear(captureStateObserverTask_);
  captureStateObserverTask_ =
      startTask(observe(weak_from_this(), services_.captureEngine->stateChanges(),
                        &HostSessionCoordinator::onCaptureState),
                "capture state observer");
}

asio::awaitable<void> HostSessionCoordinator::onCaptureState(CaptureState state) {
  connectionDebugger_->record("capture", std::string(rawValue(state)));
  const SessionPhase phase = phase_.get();
  if (phase != SessionPhase::streaming && phase != SessionPhase::pipelineStarting) co_return;
  if (state == CaptureState::permissionBlocked) {
    connectionDebugger_->connectionLost("Screen Recording permission revoked mid-session");
    startDetachedReset("Screen Recording permission blocked", EventSeverity::error,
                       "Screen Recording permission was revoked. Re-grant it in System Settings.");
  } else if (state == CaptureState::failed) {
    co_await handleCaptureFailure();
  }
}

asio::awaitable<void> HostSessionCoordinator::handleCaptureFailure() {
  logger_.error("Capture engine failed mid-session");
  const char* const userMessage = "Screen capture failed. Waiting for a new client.";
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
  if (services_.captureEngine->captureState() != CaptureState::failed) {
    connectionDebugger_->mark("capture recovered on its own \u2014 restart skipped");
    captureFailureRestartAttempted_ = false;
    co_return;
  }
  std::string failure;
  try {
    const DisplayLayout layout = co_await currentDisplayLayout();
    std::optional<DisplayDescriptor> display;
    if (auto current = services_.captureEngine->diagnostics().currentDisplayID)
      display = layout.displayWithID(*current);
    if (!display && !layout.displays.empty()) display = layout.displays.front();
    if (!display)
      throw CaptureEngineError::streamFailed("No display available for capture recovery");
    co_await restartPipelineForCurrentDisplay(*display, currentQualityPreset());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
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
