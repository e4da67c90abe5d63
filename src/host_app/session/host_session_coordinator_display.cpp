// Display state sent to the client, display switching, the performance profile and the client's
// quality and keyframe requests.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "host_app/session/host_session_coordinator.h"

namespace norvane {

namespace {

StreamQualityPreset lowerPreset(StreamQualityPreset a, StreamQualityPreset b) {
  return static_cast<int>(a) <= static_cast<int>(b) ? a : b;
}

const char* const kDisplayGone = "Display is no longer available.";
const char* const kSwitchFailed = "Could not switch displays. Keeping the previous screen.";

}  // namespace

std::optional<DisplayStreamConfiguration> HostSessionCoordinator::currentDisplayStreamConfiguration(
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

bool HostSessionCoordinator::sendDisplayStateMessages(
    const DisplayLayout& layout, const Uuid& sessionID, const std::optional<std::string>& reason,
    const std::optional<DisplayDescriptor>& overrideDisplay) {
  const auto active = activeSessionID_.get();
  if (!active || *active != sessionID) return false;
  auto& manager = *services_.webRTCSessionManager;
  try {
    manager.sendDataMessage(DataChannelEnvelope::displayLayout(DisplayLayoutMessage{layout}));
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
  hasSentInitialDataChannelState_ = true;
  cancelAndClear(initialDataChannelRetryTask_);
  return true;
}

void HostSessionCoordinator::sendDisplaySwitchResult(const DisplaySwitchRequestMessage& request,
                                                     DisplaySwitchStatus status,
                                                     const std::string& selectedDisplayID,
                                                     std::optional<std::string> reason,
                                                     Date startedAt) {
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

asio::awaitable<void> HostSessionCoordinator::handleDisplaySwitchRequest(
    DisplaySwitchRequestMessage request) {
  const auto active = activeSessionID_.get();
  if (!active || *active != request.sessionID) co_return;
  const Date startedAt = context_.wallClock();
  const auto previous = services_.captureEngine->diagnostics().currentDisplayID;
  const std::string& target = request.targetDisplayID;
  const std::string fallbackID = previous.value_or(target);
  if (previous && *previous == target) {
    sendDisplaySwitchResult(request, DisplaySwitchStatus::completed, target, std::nullopt,
                            startedAt);
    co_return;
  }
  std::optional<DisplayLayout> layout;
  try {
    layout = co_await currentDisplayLayout();
  } catch (const std::exception&) {
  }
  const auto targetDisplay = layout ? layout->displayWithID(target) : std::nullopt;
  if (!targetDisplay) {
    sendDisplaySwitchResult(request, DisplaySwitchStatus::failed, fallbackID, kDisplayGone,
                            startedAt);
    co_return;
  }
  const StreamQualityPreset preset =
      lowerPreset(services_.performanceStateController->profile().effectivePreset,
                  StreamQualityPreset::balanced);
  sendDisplaySwitchResult(request, DisplaySwitchStatus::accepted, target, std::nullopt, startedAt);

  services_.streamingCoordinator->handleDisplayRestart();
  co_await stopEngines();
  bool failed = false;
  try {
    co_await configureEncoder(*targetDisplay, preset);
    sendDisplayStateMessages(*layout, request.sessionID, "display_switch_preflight", targetDisplay);
    co_await startEncoder();
    co_await startCapture(target, preset);
    services_.encoderPipeline->forceKeyframe();
    startAdaptiveStreamingControl(preset);
    co_await waitForFirstFrame(startupFirstFrameTimeoutSeconds);
  } catch (const std::exception&) {
    failed = true;
  }
  if (!failed) {
    activeStreamDisplayRestartKey_ = DisplayRestartKey::of(*targetDisplay);
    sendDisplayStateMessages(*layout, request.sessionID, "display_switch", targetDisplay);
    co_await publishHostStatusUpdate();
    sendDisplaySwitchResult(request, DisplaySwitchStatus::completed, target, std::nullopt,
                            startedAt);
    co_return;
  }

  const auto previousDisplay = previous ? layout->displayWithID(*previous) : std::nullopt;
  if (previousDisplay) {
    // The failed step may have left the engines half started: stop both before going back.
    co_await stopEngines();
    // Each step is tried whatever the one before it gave.
    try {
      co_await configureEncoder(*previousDisplay, preset);
    } catch (const std::exception&) {
    }
    try {
      co_await startEncoder();
    } catch (const std::exception&) {
    }
    try {
      co_await startCapture(previousDisplay->id, preset);
    } catch (const std::exception&) {
    }
    services_.encoderPipeline->forceKeyframe();
    startAdaptiveStreamingControl(preset);
    activeStreamDisplayRestartKey_ = DisplayRestartKey::of(*previousDisplay);
    if (const auto current = activeSessionID_.get()) {
      sendDisplayStateMessages(*layout, *current, "display_switch_fallback", previousDisplay);
    }
  }
  co_await publishHostStatusUpdate();
  sendDisplaySwitchResult(request, DisplaySwitchStatus::failed, fallbackID, kSwitchFailed,
                          startedAt);
}

asio::awaitable<void> HostSessionCoordinator::applyPerformanceProfileIfNeeded() {
  const auto sessionID = activeSessionID_.get();
  if (!sessionID || phase_.get() != SessionPhase::streaming) co_return;
  const auto displayID = services_.captureEngine->diagnostics().currentDisplayID;
  if (!displayID) co_return;
  const StreamQualityPreset target =
      services_.performanceStateController->profile().effectivePreset;
  auto current = services_.captureEngine->diagnostics().qualityPreset;
  if (current && *current == target) {
    co_await publishHostStatusUpdate();
    co_return;
  }
  if (isApplyingPerformanceProfile_) {
    needsPerformanceProfileReapply_ = true;
    co_return;
  }
  isApplyingPerformanceProfile_ = true;

  std::string failure;
  try {
    const DisplayLayout layout = co_await currentDisplayLayout();
    const bool stillStreaming =
        activeSessionID_.get() == sessionID && phase_.get() == SessionPhase::streaming;
    current = services_.captureEngine->diagnostics().qualityPreset;
    const auto display = layout.displayWithID(*displayID);
    if (stillStreaming && current && *current == target) {
      co_await publishHostStatusUpdate();
    } else if (stillStreaming && display) {
      co_await restartPipelineForCurrentDisplay(*display, target);
      sendDisplayStateMessages(layout, *sessionID, "performance_profile", display);
      co_await publishHostStatusUpdate();
      const AppThermalState thermal = services_.performanceStateController->thermalState();
      const bool serious =
          thermal == AppThermalState::serious || thermal == AppThermalState::critical;
      appendEvent(
          serious ? EventSeverity::warning : EventSeverity::info, "Performance",
          "Applied performance profile " + std::string(rawValue(target)) + " for session " +
              sessionID->toString(),
          {{"thermalState", std::string(rawValue(thermal))},
           {"lowPowerModeEnabled",
            services_.performanceStateController->lowPowerModeEnabled() ? "true" : "false"}});
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    appendEvent(EventSeverity::warning, "Performance",
                "Failed to apply performance profile: " + failure);
  }
  isApplyingPerformanceProfile_ = false;
  if (needsPerformanceProfileReapply_) {
    needsPerformanceProfileReapply_ = false;
    auto rerun = [](std::weak_ptr<HostSessionCoordinator> weak) -> asio::awaitable<void> {
      if (auto self = weak.lock()) co_await self->applyPerformanceProfileIfNeeded();
    };
    asio::co_spawn(context_.mainExecutor, rerun(weak_from_this()), asio::detached);
  }
}

asio::awaitable<void> HostSessionCoordinator::applyRuntimeQualityAdjust(
    StreamQualityPreset requested) {
  const StreamQualityPreset preset =
      lowerPreset(requested, services_.performanceStateController->profile().effectivePreset);
  const std::string name(rawValue(preset));
  logger_.info("Applying runtime quality adjust to %s", name.c_str());
  const auto displayID = services_.captureEngine->diagnostics().currentDisplayID;
  if (!displayID) co_return;
  std::string failure;
  std::optional<DisplayLayout> layout;
  std::optional<DisplayDescriptor> display;
  try {
    layout = co_await currentDisplayLayout();
    display = layout->displayWithID(*displayID);
    if (display) co_await restartPipelineForCurrentDisplay(*display, preset);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    logger_.error("Runtime quality adjust failed: %s", failure.c_str());
    co_return;
  }
  if (!display) co_return;
  services_.performanceStateController->activePreset = preset;
  services_.performanceStateController->recomputeProfile();
  if (const auto session = activeSessionID_.get())
    sendDisplayStateMessages(*layout, *session, "quality_adjust", display);
  co_await publishHostStatusUpdate();
  appendEvent(EventSeverity::info, "Quality", "Runtime quality adjusted to " + name);
}

void HostSessionCoordinator::handleKeyframeRequest() {
  services_.encoderPipeline->forceKeyframe();
  for (auto& [id, streamer] : secondaryStreamers_) {
    if (streamer.encoder) streamer.encoder->forceKeyframe();
  }
}

}  // namespace norvane
