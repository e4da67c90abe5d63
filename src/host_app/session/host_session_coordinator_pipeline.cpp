// Pipeline start, the first frame, the session-ready announcement with the initial display
// state, pipeline restarts and the adaptive streaming loop.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "encode_engine/adaptive_streaming_controller.h"
#include "host_app/session/host_session_coordinator.h"

namespace norvane {

namespace {

StreamQualityPreset lowerPreset(StreamQualityPreset a, StreamQualityPreset b) {
  return static_cast<int>(a) <= static_cast<int>(b) ? a : b;
}

const char* const kFirstFrameTimeout = "Timed out waiting for first captured/encoded frame";

}  // namespace

// The router awaits its hooks on its own strand; the coordinator's work runs on the main executor.
asio::awaitable<void> HostSessionCoordinator::setActiveDisplaysOnMain(
    std::weak_ptr<HostSessionCoordinator> weak, asio::any_io_executor mainExecutor,
    SetActiveDisplaysMessage message) {
  auto self = weak.lock();
  if (!self) co_return;
  co_await asio::co_spawn(mainExecutor, self->handleSetActiveDisplays(std::move(message)),
                          asio::use_awaitable);
}

asio::awaitable<void> HostSessionCoordinator::startPipeline(Uuid sessionID,
                                                            SessionOfferMessage offer) {
  setPhase(SessionPhase::pipelineStarting);
  // The offer step armed the router; arming again would forget a handshake already made.
  auto& router = *services_.inputCommandRouter;

  std::weak_ptr<HostSessionCoordinator> weak = weak_from_this();
  const auto mainExecutor = context_.mainExecutor;
  router.setOnQualityAdjust([weak, mainExecutor](StreamQualityPreset preset) {
    asio::post(mainExecutor, [weak, mainExecutor, preset] {
      if (auto self = weak.lock()) {
        asio::co_spawn(mainExecutor, self->applyRuntimeQualityAdjust(preset), asio::detached);
      }
    });
  });
  router.setOnKeyframeRequest([weak, mainExecutor] {
    asio::post(mainExecutor, [weak] {
      if (auto self = weak.lock()) self->handleKeyframeRequest();
    });
  });
  router.setOnSetActiveDisplays([weak, mainExecutor](SetActiveDisplaysMessage message) {
    return setActiveDisplaysOnMain(weak, mainExecutor, std::move(message));
  });
  installLockStateObserver();

  co_await stopEngines();

  std::string failure;
  bool permissionDenied = false;
  std::optional<DisplayDescriptor> display;
  try {
    const DisplayLayout layout = co_await currentDisplayLayout();
    std::optional<std::string> chosen = offer.requestedDisplayID;
    if (!chosen) chosen = layout.primaryDisplayID;
    if (!chosen && !layout.displays.empty()) chosen = layout.displays.front().id;
    if (!chosen) throw CaptureEngineError::displayNotFound("No display available");
    const StreamQualityPreset preset = lowerPreset(
        offer.qualityPreset, services_.performanceStateController->profile().effectivePreset);
    display = layout.displayWithID(*chosen);
    if (!display)
      throw CaptureEngineError::displayNotFound("Display " + *chosen + " not found in layout");

    co_await configureEncoder(*display, preset);
    co_await startEncoder();

    if (audioPipeline_) {
      services_.captureEngine->setAudioReceiver(audioPipeline_->captureReceiver());
      const bool preferOpus =
          offer.clientCapabilities &&
          offer.clientCapabilities->contains(HostCapabilityFlags::supportsOpusAudio);
      std::weak_ptr<WebRTCSessionManaging> manager = services_.webRTCSessionManager;
      SessionAudioPipeline::Send send = [manager](const DataChannelEnvelope& envelope) {
        if (auto m = manager.lock()) m->sendDataMessage(envelope);
      };
      co_await audioPipeline_->activate(sessionID, preferOpus, std::move(send));
    }

    co_await startCapture(display->id, preset);
    services_.encoderPipeline->forceKeyframe();
    services_.performanceStateController->activePreset = preset;
    services_.performanceStateController->recomputeProfile();
    startAdaptiveStreamingControl(preset);
    co_await waitForFirstFrame(startupFirstFrameTimeoutSeconds);
  } catch (const CaptureEngineError& e) {
    failure = e.what();
    permissionDenied = e.kind() == CaptureEngineError::Kind::permissionDenied;
  } catch (const std::exception& e) {
    failure = e.what();
  }

  if (failure.empty()) {
    activeStreamDisplayRestartKey_ = DisplayRestartKey::of(*display);
    logger_.info("Pipeline started: capture \u2192 encode \u2192 transport");
    appendEvent(EventSeverity::info, "Session",
                "Streaming pipeline started for display " + display->id);
    // Announcing the ready session (here, or by the connection observer) is retried a few
    // times; a session that cannot be announced is given up rather than left half started.
    for (int attempt = 1;; ++attempt) {
      const auto current = activeSessionID_.get();
      if (!current || phase_.get() == SessionPhase::streaming) co_return;
      if (!hasPublishedInitialSessionState_) {
        const auto publishFailure = co_await publishInitialSessionState(*current);
        if (!publishFailure) continue;
        failure = *publishFailure;
      }
      if (attempt >= sessionReadyPublishAttempts) break;
      co_await context_.timers->sleep(sessionReadyRetryDelay);
    }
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
      permissionDenied ? "Screen Recording permission required. Open System Settings \u2192 "
                         "Privacy & Security \u2192 "
                         "Screen Recording, enable this app, then ask the client to reconnect."
                       : "Pipeline failed. Waiting for a new client.";
  co_await resetForNextClient("Pipeline failed; host is listening for a new client",
                              EventSeverity::error, userMessage);
}

void HostSessionCoordinator::installLockStateObserver() {
  cancelAndClear(lockStateObserver_);
  if (!lockStatePublisher_) return;
  auto body = [](std::weak_ptr<HostSessionCoordinator> weak,
                 Broadcaster<HostLockState>::Subscription states,
                 asio::any_io_executor mainExecutor) -> asio::awaitable<void> {
    std::optional<HostLockState> last;
    for (;;) {
      auto state = co_await states.next();
      if (!state) co_return;
      if (last == state) continue;
      last = state;
      auto self = weak.lock();
      if (!self) co_return;
      asio::co_spawn(mainExecutor, self->publishHostStatusUpdate(), asio::detached);
      self->logger_.info("Host lock state changed: %s",
                         *state == HostLockState::lockedOrLoginWindow ? "Locked" : "Unlocked");
    }
  };
  lockStateObserver_ = startTask(
      body(weak_from_this(), lockStatePublisher_(), context_.mainExecutor), "lock state observer");
}

asio::awaitable<void> HostSessionCoordinator::waitForFirstFrame(double timeoutSeconds) {
  auto& timers = *context_.timers;
  const auto start = timers.now();
  const std::uint64_t capturedBaseline = services_.captureEngine->diagnostics().capturedFrames;
  const std::uint64_t encodedBaseline =
      services_.encoderPipeline->encoderDiagnostics().encodedFrames;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(timers.now() - start).count();
    if (!(elapsed < timeoutSeconds)) throw CaptureEngineError::streamFailed(kFirstFrameTimeout);
    if (services_.captureEngine->diagnostics().capturedFrames > capturedBaseline ||
        services_.encoderPipeline->encoderDiagnostics().encodedFrames > encodedBaseline) {
      co_return;
    }
    co_await timers.sleep(firstFramePollInterval);
  }
}

asio::awaitable<std::optional<std::string>> HostSessionCoordinator::publishInitialSessionState(
    Uuid sessionID) {
  if (hasPublishedInitialSessionState_) co_return std::nullopt;
  hasPublishedInitialSessionState_ = true;
  std::string failure;
  DisplayLayout layout;
  try {
    layout = co_await currentDisplayLayout();
    SessionReadyMessage ready;
    ready.sessionID = sessionID;
    ready.selectedDisplayID = services_.captureEngine->diagnostics().currentDisplayID;
    if (!ready.selectedDisplayID) ready.selectedDisplayID = layout.primaryDisplayID;
    ready.negotiatedCapabilities =
        CapabilityNegotiator::negotiate(
            hostCapabilityFlags(),
            advertisedClientCapabilities_.value_or(assumedClientCapabilityFlags()))
            .value_or(NegotiatedCapabilities{});
    const SignalingEvent event = SignalingEvent::sessionReady(ready);
    co_await sendSignalingEvent(event, sessionID, std::nullopt);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    hasPublishedInitialSessionState_ = false;
    logger_.error("Failed to publish initial session state: %s", failure.c_str());
    co_return failure;
  }
  if (!sendDisplayStateMessages(layout, sessionID, "initial", std::nullopt)) {
    logger_.info("Data channel messages deferred (channels not yet open). Scheduling retry.");
    scheduleInitialDataChannelStateRetry(layout, sessionID);
  }
  setPhase(SessionPhase::streaming);
  co_return std::nullopt;
}

void HostSessionCoordinator::scheduleInitialDataChannelStateRetry(DisplayLayout layout,
                                                                  Uuid sessionID) {
  cancelAndClear(initialDataChannelRetryTask_);
  auto body = [](std::weak_ptr<HostSessionCoordinator> weak, DisplayLayout scheduledLayout,
                 Uuid scheduledSession,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    if (weak.expired()) co_return;
    for (int attempt = 0;;) {
      co_await timers->sleep(std::chrono::milliseconds(initialDataChannelRetryDelayMs));
      if (co_await isTaskCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      if (self->activeSessionID_.get() != scheduledSession) co_return;
      if (self->hasSentInitialDataChannelState_) co_return;
      auto& manager = *self->services_.webRTCSessionManager;
      if (manager.connectionState() == ConnectionState::connected &&
          manager.dataChannelState() == DataChannelState::open &&
          self->sendDisplayStateMessages(scheduledLayout, scheduledSession, "initial",
                                         std::nullopt)) {
        self->logger_.info("Initial data channel messages sent after retry");
        co_return;
      }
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
  initialDataChannelRetryTask_ =
      startTask(body(weak_from_this(), std::move(layout), sessionID, context_.timers),
                "initial display state retry");
}

asio::awaitable<void> HostSessionCoordinator::restartPipelineForCurrentDisplay(
    DisplayDescriptor display, StreamQualityPreset preset) {
  co_await stopEngines();
  co_await configureEncoder(display, preset);
  co_await startEncoder();
  co_await startCapture(display.id, preset);
  services_.encoderPipeline->forceKeyframe();
  startAdaptiveStreamingControl(preset);
  co_await waitForFirstFrame(startupFirstFrameTimeoutSeconds);
  activeStreamDisplayRestartKey_ = DisplayRestartKey::of(display);
}

void HostSessionCoordinator::startAdaptiveStreamingControl(StreamQualityPreset preset) {
  cancelAndClear(adaptiveStreamingTask_);
  const auto bitrate = services_.encoderPipeline->encoderDiagnostics().configuredBitrate;
  if (!bitrate) return;
  const int preferredFrameRate =
      preset == StreamQualityPreset::quality || preset == StreamQualityPreset::ultra ? 60 : 30;
  auto body = [](std::weak_ptr<HostSessionCoordinator> weak, AdaptiveStreamingController controller,
                 std::shared_ptr<TimerSource> timers) -> asio::awaitable<void> {
    for (;;) {
      if (co_await isTaskCancelled()) co_return;
      try {
        co_await timers->sleep(adaptiveSampleInterval);
      } catch (const std::exception&) {
        // A cancelled sleep ends the loop at the check below.
      }
      auto self = weak.lock();
      if (!self || co_await isTaskCancelled()) co_return;
      auto& manager = *self->services_.webRTCSessionManager;
      const auto decision = controller.observe(
          manager.videoBufferedAmount(), static_cast<int>(manager.lastReportedClientLossPermille()),
          self->context_.wallClock().secondsSince2001);
      if (decision.targetBitrate) {
        self->services_.encoderPipeline->setBitrate(*decision.targetBitrate);
        self->logger_.info("Adaptive bitrate target: %ld kbps",
                           static_cast<long>(*decision.targetBitrate / 1000));
      }
      if (decision.frameRateLimit) {
        auto capture = self->services_.captureEngine;
        const int limit = *decision.frameRateLimit;
        std::string failure;
        try {
          {
            std::function<void()> engineWork = [capture, limit] {
              capture->updateFrameRateLimit(limit);
            };
            co_await self->onEngines(std::move(engineWork));
          }
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (!failure.empty())
          self->logger_.error("Adaptive capture FPS update failed: %s", failure.c_str());
      }
    }
  };
  adaptiveStreamingTask_ =
      startTask(body(weak_from_this(), AdaptiveStreamingController(*bitrate, preferredFrameRate),
                     context_.timers),
                "adaptive streaming");
}

}  // namespace norvane
