// The session's observers (connection, control channel, layout) and the reset that returns the
// host to awaiting a client.

#include <utility>

#include "host_app/session/host_session_coordinator.h"

namespace norvane {

// Returns the host to waiting in two stages: first everything that can still act for the old
// client is stopped, with suspensions between the steps, then its state is cleared. The phase
// changes to awaitingClient only after both, so observers of the phase don't see a waiting host
// while the old media is still stopping.
asio::awaitable<void> HostSessionCoordinator::resetForNextClient(
    std::string reason, EventSeverity severity, std::optional<std::string> userErrorMessage) {
  connectionDebugger_->mark("resetForNextClient: " + reason);
  watchdogs_->stop();
  // The old client's signaling connection goes before the first suspension: a client that
  // connects while the engines stop below must not be the one cut off.
  services_.signalingService->dropCurrentConnection();
  services_.inputCommandRouter->stopListening();
  services_.streamingCoordinator->stopCoordinating();
  co_await stopSessionMedia();
  co_await services_.webRTCSessionManager->closeSession();
  services_.webRTCSessionManager->configureControlChannelGuard(nullptr);

  // The preset has to go before the recompute, or the new profile would still be worked out from
  // the departed client's choice.
  services_.performanceStateController->activePreset.reset();
  services_.performanceStateController->recomputeProfile();
  forgetActiveClient();
  publisher_->forgetSession();
  publisher_->cancelInitialStateRetry();
  latestObservedLayout_.reset();
  pipeline_->forgetActiveDisplay();
  isApplyingPerformanceProfile_ = false;
  needsPerformanceProfileReapply_ = false;
  // Without a userErrorMessage this sets an empty optional, which also clears an error left from
  // before.
  errorMessage_.set(std::move(userErrorMessage));
  setPhase(SessionPhase::awaitingClient);
  if (services_.ensureDiscoveryAdvertising) co_await services_.ensureDiscoveryAdvertising();
  appendEvent(severity, "Session", reason);
}

// Shared by the full reset and by a failed re-offer in handleClientOffer. It ends media only: both
// callers close the peer session themselves afterwards.
asio::awaitable<void> HostSessionCoordinator::stopSessionMedia() {
  // Nothing of the old session may keep capturing or encoding for nobody: the adaptive loop,
  // audio and extra displays stop here too.
  pipeline_->stopAdaptiveLoop();
  pendingDisplayRequests_.clear();
  // A layout restart in flight must be over before the engines stop for good.
  if (auto layoutTask = std::exchange(pendingDisplayLayoutChangeTask_, nullptr)) {
    // cancel() only asks the task to end, so its completion is awaited as well. The exchange has
    // already emptied the member, and the local handle keeps the task reachable during that wait.
    layoutTask->cancel();
    co_await layoutTask->completion();
  }
  co_await pipeline_->stopMedia();
}

// Takes its arguments by value because they must outlive the caller's frame across suspensions.
// The locked pointer lives until the reset has finished; if the coordinator is already gone,
// nothing happens.
asio::awaitable<void> HostSessionCoordinator::resetOnMain(
    std::weak_ptr<HostSessionCoordinator> weak, std::string reason, EventSeverity severity,
    std::optional<std::string> userErrorMessage) {
  if (auto self = weak.lock())
    co_await self->resetForNextClient(std::move(reason), severity, std::move(userErrorMessage));
}

// Feeds a stream's items to a member handler one at a time: the next item is not taken until the
// handler has finished. The coordinator is locked per item, so a loop waiting on a quiet stream
// does not keep it alive.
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

// Runs for each offer being answered, re-offers included, so the earlier observers are cancelled
// first; otherwise one event would be handled twice.
void HostSessionCoordinator::observeSession() {
  auto& manager = *services_.webRTCSessionManager;
  cancelAndClear(connectionObserverTask_);
  connectionObserverTask_ = startTask(observe(weak_from_this(), manager.connectionStateUpdates(),
                                              &HostSessionCoordinator::onConnectionState),
                                      "connection state observer");
  cancelAndClear(dataChannelObserverTask_);
  dataChannelObserverTask_ = startTask(observe(weak_from_this(), manager.dataChannelStateUpdates(),
                                               &HostSessionCoordinator::onDataChannelState),
                                       "data channel observer");
  if (displayLayoutObserverTask_) displayLayoutObserverTask_->cancel();
  // Watching the layout is optional for a provider: the cast gives null for one that cannot, and
  // the session runs without this observer.
  auto observing =
      std::dynamic_pointer_cast<DisplayLayoutObserving>(services_.displayLayoutProvider);
  if (!observing) return;
  displayLayoutObserverTask_ = startTask(observe(weak_from_this(), observing->layoutChanges(),
                                                 &HostSessionCoordinator::onDisplayLayoutChange),
                                         "display layout observer");
}

asio::awaitable<void> HostSessionCoordinator::onConnectionState(ConnectionState state) {
  auto& manager = *services_.webRTCSessionManager;
  connectionDebugger_->record("connection", std::string(rawValue(state)),
                              {{"peerState", std::string(rawValue(manager.peerConnectionState()))},
                               {"dataChannel", std::string(rawValue(manager.dataChannelState()))},
                               {"phase", std::string(rawValue(phase_.get()))}});
  watchdogs_->onConnectionState(state);
  if (state != ConnectionState::connected) co_return;
  const auto session = activeSessionID_.get();
  const SessionPhase phase = phase_.get();
  // The state can reach connected more than once in a session; the published check keeps a
  // reconnect from sending the initial state again.
  if (session && !publisher_->hasPublishedSessionReady() &&
      (phase == SessionPhase::negotiating || phase == SessionPhase::pipelineStarting ||
       phase == SessionPhase::streaming)) {
    co_await publishInitialSessionState(*session);
  }
}

asio::awaitable<void> HostSessionCoordinator::onDataChannelState(DataChannelState state) {
  connectionDebugger_->record("dataChannel", std::string(rawValue(state)));
  co_await publisher_->onDataChannelState(state);
}

asio::awaitable<void> HostSessionCoordinator::onDisplayLayoutChange(DisplayLayout layout) {
  const auto session = activeSessionID_.get();
  if (!session) co_return;
  const SessionPhase phase = phase_.get();
  if (phase != SessionPhase::streaming && phase != SessionPhase::pipelineStarting) co_return;
  latestObservedLayout_ = std::move(layout);
  // A burst of notifications is handled once, with the latest layout, when it has settled.
  cancelAndClear(pendingDisplayLayoutChangeTask_);
  // Three changes in quick succession start three tasks; the first two are cancelled while
  // sleeping, and the third reads the third layout.
  pendingDisplayLayoutChangeTask_ =
      startTask(handleLayoutWhenSettled(weak_from_this(), context_.timers, *session),
                "display layout change");
}

asio::awaitable<void> HostSessionCoordinator::handleLayoutWhenSettled(
    std::weak_ptr<HostSessionCoordinator> weak, std::shared_ptr<TimerSource> timers,
    Uuid sessionID) {
  try {
    co_await timers->sleep(displayLayoutChangeDebounce);
  } catch (const std::exception&) {
    co_return;
  }
  if (co_await isTaskCancelled()) co_return;
  auto self = weak.lock();
  // The session may have ended or been replaced during the sleep, and a layout change noted for
  // the old one must not restart the new one's stream.
  if (!self || self->activeSessionID_.get() != sessionID) co_return;
  const SessionPhase phase = self->phase_.get();
  if (phase != SessionPhase::streaming && phase != SessionPhase::pipelineStarting) co_return;
  if (!self->latestObservedLayout_) co_return;
  co_await self->handleObservedDisplayLayoutChange(*self->latestObservedLayout_, sessionID);
}

}  // namespace norvane
