// Display switching, display layout changes, the performance profile and the client's quality
// requests.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "host_app/session/host_session_coordinator.h"

namespace norvane {

namespace {

// Moves the live stream to another display, or restarts it with other settings, and tells the
// client how that went. The switch and layout paths share one order: streaming coordinator told,
// engines stopped, encoder configured, a preflight display state sent, encoder and capture
// started, first frame awaited. Profile and quality changes hand that work to the pipeline's
// restart. The methods are coroutines, so the active session, phase and capture diagnostics can
// change at each co_await, and several of them are read again afterwards.
const char* const kDisplayGone = "Display is no longer available.";
const char* const kSwitchFailed = "Could not switch displays. Keeping the previous screen.";

}  // namespace

// A request for a session that isn't active is dropped without a reply. Otherwise the client gets
// either one final result, or accepted followed by completed or failed.
asio::awaitable<void> HostSessionCoordinator::handleDisplaySwitchRequest(
    DisplaySwitchRequestMessage request) {
  const auto active = activeSessionID_.get();
  if (!active || *active != request.sessionID) co_return;
  const Date startedAt = context_.wallClock();
  const auto previous = services_.captureEngine->diagnostics().currentDisplayID;
  const std::string& target = request.targetDisplayID;
  // The display a failed result reports. With A streaming and B requested it is A; with nothing
  // streaming it is B itself.
  const std::string fallbackID = previous.value_or(target);
  if (previous && *previous == target) {
    publisher_->sendDisplaySwitchResult(request, DisplaySwitchStatus::completed, target,
                                        std::nullopt, startedAt);
    co_return;
  }
  std::optional<DisplayLayout> layout;
  try {
    // A layout that can't be read leaves the optional empty and ends in the same reply as a
    // display missing from it. Nothing has been stopped by then, so the current stream is
    // untouched.
    layout = co_await pipeline_->currentDisplayLayout();
  } catch (const std::exception&) {
  }
  const auto targetDisplay = layout ? layout->displayWithID(target) : std::nullopt;
  if (!targetDisplay) {
    publisher_->sendDisplaySwitchResult(request, DisplaySwitchStatus::failed, fallbackID,
                                        kDisplayGone, startedAt);
    co_return;
  }
  const StreamQualityPreset preset =
      lowerPreset(services_.performanceStateController->profile().effectivePreset,
                  StreamQualityPreset::balanced);
  // Sent before the engines stop, so the client hears of the switch before its picture is
  // interrupted.
  publisher_->sendDisplaySwitchResult(request, DisplaySwitchStatus::accepted, target, std::nullopt,
                                      startedAt);

  services_.streamingCoordinator->handleDisplayRestart();
  co_await pipeline_->stopEngines();
  // C++ doesn't allow co_await inside a catch handler, so the handler just sets this flag and the
  // fallback, which has to await, runs after it.
  bool failed = false;
  try {
    co_await pipeline_->configureEncoder(*targetDisplay, preset);
    publisher_->sendDisplayState(*layout, request.sessionID, "display_switch_preflight",
                                 targetDisplay);
    co_await pipeline_->startEncoder();
    co_await pipeline_->startCapture(target, preset);
    pipeline_->forceKeyframe();
    pipeline_->startAdaptiveLoop(preset);
    // Inside the try, so an exception while waiting for a picture takes the fallback path, and the
    // display is not marked running.
    co_await pipeline_->waitForFirstFrame();
  } catch (const std::exception&) {
    failed = true;
  }
  if (!failed) {
    pipeline_->markRunning(*targetDisplay);
    publisher_->sendDisplayState(*layout, request.sessionID, "display_switch", targetDisplay);
    co_await publisher_->publishHostStatusUpdate();
    publisher_->sendDisplaySwitchResult(request, DisplaySwitchStatus::completed, target,
                                        std::nullopt, startedAt);
    co_return;
  }

  // Looked up in the layout read before the switch. If nothing was streaming, or the old display
  // isn't in that layout, no fallback is started and the client just gets the status update and
  // the failed result.
  const auto previousDisplay = previous ? layout->displayWithID(*previous) : std::nullopt;
  if (previousDisplay) {
    co_await pipeline_->fallBackTo(*previousDisplay, preset);
    // The session may have ended or been replaced during the awaits above, so the state goes to
    // whichever is active now, not to the one in the request.
    if (const auto current = activeSessionID_.get()) {
      publisher_->sendDisplayState(*layout, *current, "display_switch_fallback", previousDisplay);
    }
  }
  co_await publisher_->publishHostStatusUpdate();
  publisher_->sendDisplaySwitchResult(request, DisplaySwitchStatus::failed, fallbackID,
                                      kSwitchFailed, startedAt);
}

asio::awaitable<void> HostSessionCoordinator::handleObservedDisplayLayoutChange(
    DisplayLayout layout, Uuid sessionID) {
  std::optional<std::string> inUse = services_.captureEngine->diagnostics().currentDisplayID;
  // Candidates in order: the captured display, the layout's primary, then its first entry.
  if (!inUse) inUse = layout.primaryDisplayID;
  if (!inUse && !layout.displays.empty()) inUse = layout.displays.front().id;
  if (!inUse) {
    publisher_->sendDisplayState(layout, sessionID, "layout_changed_empty", std::nullopt);
    co_return;
  }
  // The chosen ID may no longer be in the new layout. With display 2 in use, primary 1 and a
  // layout of 1 and 3, this settles on 1; without a primary it takes the first entry.
  std::optional<DisplayDescriptor> display = layout.displayWithID(*inUse);
  if (!display && layout.primaryDisplayID) display = layout.displayWithID(*layout.primaryDisplayID);
  if (!display && !layout.displays.empty()) display = layout.displays.front();
  if (!display) {
    publisher_->sendDisplayState(layout, sessionID, "layout_changed_missing_display", std::nullopt);
    co_return;
  }

  const bool sameDisplay = display->id == *inUse;
  const auto& running = pipeline_->activeDisplay();
  // Both conditions matter: the same ID with a different restart key still needs new engines, and
  // so does a different display.
  if (sameDisplay && running && *running == DisplayRestartKey::of(*display)) {
    // Only the arrangement moved: the client remaps its coordinates, the stream goes on.
    publisher_->sendDisplayState(layout, sessionID, "display_layout_changed", display);
    appendEvent(EventSeverity::info, "Display",
                "Display layout changed; updated mapping without restarting stream for display " +
                    display->id);
    co_return;
  }

  // Also the stem of the preflight reason, which becomes for example
  // "selected_display_reassigned_preflight".
  const std::string reason =
      sameDisplay ? "display_configuration_changed" : "selected_display_reassigned";
  const StreamQualityPreset preset = currentQualityPreset();
  services_.streamingCoordinator->handleDisplayRestart();
  std::string failure;
  try {
    co_await pipeline_->stopEngines();
    co_await pipeline_->configureEncoder(*display, preset);
    publisher_->sendDisplayState(layout, sessionID, reason + "_preflight", display);
    co_await pipeline_->startEncoder();
    co_await pipeline_->startCapture(display->id, preset);
    pipeline_->forceKeyframe();
    pipeline_->startAdaptiveLoop(preset);
    co_await pipeline_->waitForFirstFrame();
  } catch (const std::exception& e) {
    failure = e.what();
    // An empty string means success below, so an exception without a message needs a text of its
    // own.
    if (failure.empty()) failure = "unknown error";
  }
  if (!failure.empty()) {
    logger_.error("Display configuration restart failed: %s", failure.c_str());
    // There is no fallback to the earlier display here: the client is sent the layout with no
    // active display.
    publisher_->sendDisplayState(layout, sessionID, "display_configuration_restart_failed",
                                 std::nullopt);
    co_return;
  }
  pipeline_->markRunning(*display);
  publisher_->sendDisplayState(layout, sessionID, reason, display);
  appendEvent(EventSeverity::info, "Display",
              "Display configuration changed; restarted stream for display " + display->id);
}

// Brings the stream to the profile's effective preset. It does nothing unless a session is
// streaming and a display is being captured.
asio::awaitable<void> HostSessionCoordinator::applyPerformanceProfileIfNeeded() {
  const auto sessionID = activeSessionID_.get();
  if (!sessionID || phase_.get() != SessionPhase::streaming) co_return;
  const auto displayID = services_.captureEngine->diagnostics().currentDisplayID;
  if (!displayID) co_return;
  const StreamQualityPreset target =
      services_.performanceStateController->profile().effectivePreset;
  auto current = services_.captureEngine->diagnostics().qualityPreset;
  if (current && *current == target) {
    co_await publisher_->publishHostStatusUpdate();
    co_return;
  }
  // Restarts must not overlap. Calls that get here during one set the same flag, so three of them
  // lead to one further run, which reads the profile afresh.
  if (isApplyingPerformanceProfile_) {
    needsPerformanceProfileReapply_ = true;
    co_return;
  }
  isApplyingPerformanceProfile_ = true;

  std::string failure;
  try {
    const DisplayLayout layout = co_await pipeline_->currentDisplayLayout();
    // Reading the layout suspends, so the session, phase and preset are checked again. Without
    // this a restart could hit a session that has ended, or repeat a preset that is already in
    // effect.
    const bool stillStreaming =
        activeSessionID_.get() == sessionID && phase_.get() == SessionPhase::streaming;
    current = services_.captureEngine->diagnostics().qualityPreset;
    const auto display = layout.displayWithID(*displayID);
    if (stillStreaming && current && *current == target) {
      co_await publisher_->publishHostStatusUpdate();
    } else if (stillStreaming && display) {
      co_await pipeline_->restart(*display, target);
      publisher_->sendDisplayState(layout, *sessionID, "performance_profile", display);
      co_await publisher_->publishHostStatusUpdate();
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
  // Cleared before the rerun is spawned, otherwise that run would find it set and merely ask for
  // another.
  isApplyingPerformanceProfile_ = false;
  if (needsPerformanceProfileReapply_) {
    needsPerformanceProfileReapply_ = false;
    // The weak pointer is a parameter, not a capture: parameters are copied into the coroutine
    // frame, while captures would die with this local lambda. If the coordinator is gone when the
    // task runs, nothing happens.
    auto rerun = [](std::weak_ptr<HostSessionCoordinator> weak) -> asio::awaitable<void> {
      if (auto self = weak.lock()) co_await self->applyPerformanceProfileIfNeeded();
    };
    asio::co_spawn(context_.mainExecutor, rerun(weak_from_this()), asio::detached);
  }
}

asio::awaitable<void> HostSessionCoordinator::applyRuntimeQualityAdjust(
    StreamQualityPreset requested) {
  // The request is weighed against the profile's effective preset, so what gets applied and logged
  // may differ from what the client asked for.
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
    layout = co_await pipeline_->currentDisplayLayout();
    display = layout->displayWithID(*displayID);
    if (display) co_await pipeline_->restart(*display, preset);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    logger_.error("Runtime quality adjust failed: %s", failure.c_str());
    co_return;
  }
  // The captured display isn't in the layout, so no restart took place and the recorded preset
  // must stay as it was.
  if (!display) co_return;
  // Recorded after the restart, so a failure reported above leaves the old preset in place. The
  // profile is recomputed next so that it takes in the new value before the status update goes
  // out.
  services_.performanceStateController->activePreset = preset;
  services_.performanceStateController->recomputeProfile();
  if (const auto session = activeSessionID_.get())
    publisher_->sendDisplayState(*layout, *session, "quality_adjust", display);
  co_await publisher_->publishHostStatusUpdate();
  appendEvent(EventSeverity::info, "Quality", "Runtime quality adjusted to " + name);
}

}  // namespace norvane
