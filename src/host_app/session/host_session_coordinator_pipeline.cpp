// Pipeline start, and the session-ready announcement that ends it.

#include "host_app/session/host_session_coordinator.h"

namespace norvane {

// Starts the engines for one offer and then announces the session. Every failure caught on the way
// ends in one place: it is logged, sent to the client while a session is active, and followed by
// the reset for the next client.
asio::awaitable<void> HostSessionCoordinator::startPipeline(Uuid sessionID,
                                                            SessionOfferMessage offer) {
  setPhase(SessionPhase::pipelineStarting);
  // The offer step armed the router (arming it again would forget a handshake already made); its
  // hooks are the composition root's.
  publisher_->observeLockState();

  co_await pipeline_->stopEngines();

  // A catch handler may not co_await, so the handlers only record what went wrong and the awaiting
  // clean-up runs after them.
  std::string failure;
  bool permissionDenied = false;
  std::optional<DisplayDescriptor> display;
  try {
    const DisplayLayout layout = co_await pipeline_->currentDisplayLayout();
    // The client's choice comes first, then the primary display, then the first one listed. A
    // requested ID that the layout lacks is not replaced: asking for "B" when only "A" exists
    // fails the start.
    std::optional<std::string> chosen = offer.requestedDisplayID;
    if (!chosen) chosen = layout.primaryDisplayID;
    if (!chosen && !layout.displays.empty()) chosen = layout.displays.front().id;
    if (!chosen) throw CaptureEngineError::displayNotFound("No display available");
    // Settled once before the start, because the engines, the performance controller and the
    // adaptive loop must all work from the same preset.
    const StreamQualityPreset preset = lowerPreset(
        offer.qualityPreset, services_.performanceStateController->profile().effectivePreset);
    display = layout.displayWithID(*chosen);
    if (!display)
      throw CaptureEngineError::displayNotFound("Display " + *chosen + " not found in layout");

    const bool preferOpus = offer.clientCapabilities && offer.clientCapabilities->contains(
                                                            HostCapabilityFlags::supportsOpusAudio);
    co_await pipeline_->start(sessionID, *display, preset, preferOpus);
    // Reached only once the engines have started, so a start that throws leaves the previous
    // active preset in place.
    services_.performanceStateController->activePreset = preset;
    services_.performanceStateController->recomputeProfile();
    pipeline_->startAdaptiveLoop(preset);
    // Still inside the try: a throw while waiting for the first frame counts as a failed start,
    // and the pipeline is not marked running.
    co_await pipeline_->waitForFirstFrame();
  } catch (const CaptureEngineError& e) {
    failure = e.what();
    permissionDenied = e.kind() == CaptureEngineError::Kind::permissionDenied;
  } catch (const std::exception& e) {
    failure = e.what();
  }

  if (failure.empty()) {
    pipeline_->markRunning(*display);
    logger_.info("Pipeline started: capture \u2192 encode \u2192 transport");
    appendEvent(EventSeverity::info, "Session",
                "Streaming pipeline started for display " + display->id);
    // Announcing the ready session (here, or by the connection observer) is retried a few
    // times; a session that cannot be announced is given up rather than left half started.
    for (int attempt = 1;; ++attempt) {
      // Read afresh on each pass, since the session may end or be announced elsewhere during the
      // awaits. Either way nothing is left to do, and the failure path is skipped.
      const auto current = activeSessionID_.get();
      if (!current || phase_.get() == SessionPhase::streaming) co_return;
      if (!publisher_->hasPublishedSessionReady()) {
        const auto publishFailure = co_await publishInitialSessionState(*current);
        // After a success the phase is streaming, so the check at the top of the next pass
        // returns.
        if (!publishFailure) continue;
        failure = *publishFailure;
      }
      // Tested before the sleep, so the last attempt is not followed by a useless wait: with a
      // limit of 3, only passes 1 and 2 sleep.
      if (attempt >= sessionReadyPublishAttempts) break;
      co_await context_.timers->sleep(sessionReadyRetryDelay);
    }
    // No reason was recorded if each pass found the ready message published but the phase not yet
    // streaming.
    if (failure.empty()) failure = "The session could not be announced to the client";
  }

  logger_.error("Pipeline start failed: %s", failure.c_str());
  if (const auto current = activeSessionID_.get()) {
    try {
      PermissionBlockedMessage blockedMessage;
      blockedMessage.sessionID = *current;
      const SignalingEvent event = SignalingEvent::permissionBlocked(blockedMessage);
      co_await sendSignalingEvent(event, *current, std::nullopt);
    } catch (const std::exception&) {
      // The client may be gone already; the reset follows either way.
    }
  }
  appendEvent(EventSeverity::error, "Session", "Pipeline failed: " + failure);
  const std::string userMessage =
      permissionDenied
          ? "Display access (X server) required. The host must reach the X display and grab it "
            "with MIT-SHM: start it inside your desktop session, where DISPLAY and XAUTHORITY "
            "lead to the display, then ask the client to reconnect."
          : "Pipeline failed. Waiting for a new client.";
  co_await resetForNextClient("Pipeline failed; host is listening for a new client",
                              EventSeverity::error, userMessage);
}

asio::awaitable<std::optional<std::string>> HostSessionCoordinator::publishInitialSessionState(
    Uuid sessionID) {
  // An announcement already made counts as success and is not sent twice; nullopt means success, a
  // string is the reason for failure.
  if (publisher_->hasPublishedSessionReady()) co_return std::nullopt;
  auto failure = co_await publisher_->publishSessionReady(sessionID);
  if (!failure) setPhase(SessionPhase::streaming);
  co_return failure;
}

}  // namespace norvane
