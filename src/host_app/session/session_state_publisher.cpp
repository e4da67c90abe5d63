/*
 * Tells the client about the running session, first on signaling and then on the control channel.
 * publishSessionReady sends the ready event and tries the display state straight away; if that
 * cannot go out, a timed retry and onDataChannelState both keep trying through sendDisplayState.
 * The two session flags tie these paths together: one says that the ready event has been
 * published, the other that the display state is no longer owed. A separate observer turns lock
 * state changes into host status updates. Background bodies hold the publisher weakly, so a
 * pending wait does not keep it alive.
 */
#include "host_app/session/session_state_publisher.h"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace norvane {

std::shared_ptr<SessionStatePublisher> SessionStatePublisher::create(Services services, Hooks hooks,
                                                                     Context context) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership from the start is
  // required because the background tasks call weak_from_this().
  return std::shared_ptr<SessionStatePublisher>(
      new SessionStatePublisher(std::move(services), std::move(hooks), std::move(context)));
}

SessionStatePublisher::SessionStatePublisher(Services services, Hooks hooks, Context context)
    : services_(std::move(services)), hooks_(std::move(hooks)), context_(std::move(context)) {}

HostStatusMessage SessionStatePublisher::makeHostStatus(
    const DisplayLayout& layout, const Uuid& sessionID, ConnectionState state,
    std::optional<std::string> preferredDisplayID) const {
  HostStatusMessage status;
  status.hostID = services_.hostID;
  status.connectionState = state;
  status.activeSessionID = sessionID;
  status.displayLayout = layout;
  status.selectedDisplayID = std::move(preferredDisplayID);
  // With no preference given, a captured display "B" wins over a primary display "A"; "A" is used
  // when the capture engine reports no current display.
  if (!status.selectedDisplayID)
    status.selectedDisplayID = services_.captureEngine->diagnostics().currentDisplayID;
  if (!status.selectedDisplayID) status.selectedDisplayID = layout.primaryDisplayID;
  status.sessionMode = services_.sessionModeController->currentMode();
  status.thermalState = services_.performanceStateController->thermalState();
  status.lowPowerModeEnabled = services_.performanceStateController->lowPowerModeEnabled();
  // Read afresh for each status, so a status built for any reason carries the lock state of that
  // moment.
  status.lockState = lockStateProvider_();
  return status;
}

// Without an active session this does nothing. The connection state is read after the layout has
// arrived, so it is the state at sending and not the one at the call.
asio::awaitable<void> SessionStatePublisher::publishHostStatusUpdate() {
  const auto sessionID = hooks_.activeSessionID();
  if (!sessionID) co_return;
  std::string failure;
  try {
    const DisplayLayout layout = co_await hooks_.currentDisplayLayout();
    auto& manager = *services_.webRTCSessionManager;
    const HostStatusMessage status =
        makeHostStatus(layout, *sessionID, manager.connectionState(), std::nullopt);
    manager.sendDataMessage(DataChannelEnvelope::hostStatus(status));
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  logger_.info("Host status update deferred: %s", failure.c_str());
}

asio::awaitable<std::optional<std::string>> SessionStatePublisher::publishSessionReady(
    Uuid sessionID) {
  // Raised before the first suspension, so code that runs on the main executor during the awaits
  // below already sees the session as published. The failure branch lowers it again, which lets a
  // later attempt start over.
  hasPublishedSessionReady_ = true;
  std::string failure;
  DisplayLayout layout;
  try {
    layout = co_await hooks_.currentDisplayLayout();
    SessionReadyMessage ready;
    ready.sessionID = sessionID;
    ready.selectedDisplayID = services_.captureEngine->diagnostics().currentDisplayID;
    if (!ready.selectedDisplayID) ready.selectedDisplayID = layout.primaryDisplayID;
    // A session without negotiated capabilities sends a default-constructed set and does not fail.
    ready.negotiatedCapabilities =
        hooks_.negotiatedCapabilities().value_or(NegotiatedCapabilities{});
    co_await hooks_.sendSignalingEvent(SignalingEvent::sessionReady(ready), sessionID);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The hook may be unset, hence the test before the call. Clearing the text turns the failure
  // into a success for everything below.
  if (!failure.empty() && hooks_.controlChannelAuthenticated &&
      hooks_.controlChannelAuthenticated()) {
    logger_.info(
        "Session ready not sent on signaling (%s); the client's control channel has "
        "authenticated, so the session goes on",
        failure.c_str());
    failure.clear();
  }
  if (!failure.empty()) {
    hasPublishedSessionReady_ = false;
    logger_.error("Failed to publish initial session state: %s", failure.c_str());
    co_return failure;
  }
  // A channel that is not open yet is the normal reason for false here. If the session has changed
  // instead, the scheduled retry notices at its first wake and ends.
  if (!sendDisplayState(layout, sessionID, "initial", std::nullopt)) {
    logger_.info("Data channel messages deferred (channels not yet open). Scheduling retry.");
    scheduleInitialStateRetry(layout, sessionID);
  }
  co_return std::nullopt;
}

// Picks the display in the order override, captured, primary, first in the layout. An ID that the
// layout does not know gives no display, so the search moves on to the next candidate; with an
// empty layout and no override the result is none.
std::optional<DisplayStreamConfiguration> SessionStatePublisher::currentDisplayStreamConfiguration(
    const DisplayLayout& layout, const std::optional<DisplayDescriptor>& overrideDisplay) const {
  std::optional<DisplayDescriptor> display = overrideDisplay;
  if (!display) {
    if (auto current = services_.captureEngine->diagnostics().currentDisplayID)
      display = layout.displayWithID(*current);
  }
  if (!display && layout.primaryDisplayID) display = layout.displayWithID(*layout.primaryDisplayID);
  if (!display && !layout.displays.empty()) display = layout.displays.front();
  if (!display) return std::nullopt;
  const EncoderDiagnostics encoder = services_.encoderPipeline->encoderDiagnostics();
  // The encoder's configured size wins, since it can differ from the display's. The fallback drops
  // any fraction, so 1920.5 becomes 1920.
  const double width =
      encoder.configuredWidth
          ? *encoder.configuredWidth
          : static_cast<double>(static_cast<std::int64_t>(display->pixelSize.width));
  const double height =
      encoder.configuredHeight
          ? *encoder.configuredHeight
          : static_cast<double>(static_cast<std::int64_t>(display->pixelSize.height));
  return DisplayStreamConfiguration::make(*display, width, height);
}

bool SessionStatePublisher::sendDisplayState(
    const DisplayLayout& layout, const Uuid& sessionID, const std::optional<std::string>& reason,
    const std::optional<DisplayDescriptor>& overrideDisplay) {
  // Checked on each call because callers suspend between choosing the session and sending. It
  // keeps a layout fetched for one session from reaching the next.
  const auto active = hooks_.activeSessionID();
  if (!active || *active != sessionID) return false;
  auto& manager = *services_.webRTCSessionManager;
  // The order is layout, configuration, status. A throw part way leaves the sent flag as it was,
  // so another attempt begins again with the layout.
  try {
    manager.sendDataMessage(DataChannelEnvelope::displayLayout(DisplayLayoutMessage{layout}));
    // Without a display to describe, this message is skipped while the layout and the status still
    // go out.
    if (auto configuration = currentDisplayStreamConfiguration(layout, overrideDisplay)) {
      DisplayConfigurationChangedMessage changed{sessionID, *configuration, layout, reason,
                                                 context_.wallClock()};
      manager.sendDataMessage(DataChannelEnvelope::displayConfigurationChanged(changed));
    }
    const HostStatusMessage status = makeHostStatus(
        layout, sessionID, ConnectionState::connected,
        overrideDisplay ? std::optional<std::string>(overrideDisplay->id) : std::nullopt);
    manager.sendDataMessage(DataChannelEnvelope::hostStatus(status));
  } catch (const std::exception&) {
    return false;
  }
  // Any complete send settles the debt, whatever its reason, and makes a waiting retry pointless.
  // When the retry itself is the caller, it returns without another wait, so cancelling it here
  // does no harm.
  hasSentInitialDisplayState_ = true;
  cancelAndClear(initialDataChannelRetryTask_);
  return true;
}

void SessionStatePublisher::sendDisplaySwitchResult(const DisplaySwitchRequestMessage& request,
                                                    DisplaySwitchStatus status,
                                                    const std::string& selectedDisplayID,
                                                    std::optional<std::string> reason,
                                                    Date startedAt) {
  // The last field is the time of sending; together with `startedAt` it gives the client both ends
  // of the switch.
  DisplaySwitchResultMessage result{
      request.sessionID, selectedDisplayID, request.senderDeviceID, status,
      std::move(reason), startedAt,         context_.wallClock()};
  try {
    services_.webRTCSessionManager->sendDataMessage(
        DataChannelEnvelope::displaySwitchResult(result));
  } catch (const std::exception&) {
    // The client learns the outcome from the display state when this result cannot go out.
  }
}

asio::awaitable<void> SessionStatePublisher::onDataChannelState(DataChannelState state) {
  const auto session = hooks_.activeSessionID();
  // A channel that opens before "session ready" is published needs nothing here, because
  // publishSessionReady tries the display state itself.
  if (state != DataChannelState::open || !session || !hasPublishedSessionReady_ ||
      hasSentInitialDisplayState_) {
    co_return;
  }
  std::string failure;
  DisplayLayout layout;
  try {
    layout = co_await hooks_.currentDisplayLayout();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    logger_.error("Failed to fetch display layout for initial data-channel send: %s",
                  failure.c_str());
    co_return;
  }
  // `session` was read before the layout was awaited; sendDisplayState compares it with the active
  // session again.
  if (sendDisplayState(layout, *session, "initial", std::nullopt)) {
    logger_.info("Initial data channel messages sent on data-channel open");
  }
}

void SessionStatePublisher::scheduleInitialStateRetry(DisplayLayout layout, Uuid sessionID) {
  cancelAndClear(initialDataChannelRetryTask_);
  // The lambda captures nothing and takes its data as parameters. Those are copied into the
  // coroutine frame, while captures would die with the lambda object when this function returns.
  auto body = [](std::weak_ptr<SessionStatePublisher> weak, DisplayLayout scheduledLayout,
                 Uuid scheduledSession,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    // Each round waits first, so the tries come at 250 ms, 500 ms and so on up to the 80th at 20
    // s.
    for (int attempt = 0;;) {
      co_await timers->sleep(initialDataChannelRetryDelay);
      if (co_await isTaskCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      // An empty optional compares unequal too, so this also ends the retry when no session is
      // active.
      if (self->hooks_.activeSessionID() != scheduledSession) co_return;
      if (self->hasSentInitialDisplayState_) co_return;
      auto& manager = *self->services_.webRTCSessionManager;
      if (manager.connectionState() == ConnectionState::connected &&
          manager.dataChannelState() == DataChannelState::open &&
          self->sendDisplayState(scheduledLayout, scheduledSession, "initial", std::nullopt)) {
        self->logger_.info("Initial data channel messages sent after retry");
        co_return;
      }
      // Giving up leaves the sent flag false, so a channel that opens later still gets the state
      // through onDataChannelState.
      if (++attempt >= initialDataChannelRetryAttempts) {
        self->logger_.error(
            "Initial data channel messages could not be sent after retries (connection=%s, "
            "dataChannel=%s)",
            std::string(rawValue(manager.connectionState())).c_str(),
            std::string(rawValue(manager.dataChannelState())).c_str());
        co_return;
      }
    }
  };
  initialDataChannelRetryTask_ = SessionTask::start(
      context_.mainExecutor, body(weak_from_this(), std::move(layout), sessionID, context_.timers),
      "initial display state retry");
}

void SessionStatePublisher::observeLockState() {
  cancelAndClear(lockStateObserver_);
  // Tested after the cancel, so a call without a publisher still removes the previous observer.
  if (!lockStatePublisher_) return;
  auto body = [](std::weak_ptr<SessionStatePublisher> weak,
                 Broadcaster<HostLockState>::Subscription states,
                 asio::any_io_executor mainExecutor) -> asio::awaitable<void> {
    // Empty at first, so the first state is reported whatever it is. The sequence unlocked,
    // unlocked, locked gives two updates.
    std::optional<HostLockState> last;
    for (;;) {
      auto state = co_await states.next();
      if (!state) co_return;
      if (last == state) continue;
      last = state;
      auto self = weak.lock();
      if (!self) co_return;
      // Spawned on its own so the observer need not wait for the layout. The observed value is
      // just the trigger: the status takes its lock state from lockStateProvider_.
      asio::co_spawn(mainExecutor, self->publishHostStatusUpdate(), asio::detached);
      self->logger_.info("Host lock state changed: %s",
                         *state == HostLockState::lockedOrLoginWindow ? "Locked" : "Unlocked");
    }
  };
  lockStateObserver_ = SessionTask::start(
      context_.mainExecutor, body(weak_from_this(), lockStatePublisher_(), context_.mainExecutor),
      "lock state observer");
}

}  // namespace norvane
