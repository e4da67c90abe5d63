/*
 * Applies the user's host settings. A typical setter updates an observable value, stores the
 * setting, acts on the service concerned and then queues an event, which may be followed by a
 * profile or status update. The constructor loads saved values, but install() must supply the
 * services before any other method is called. Start at Login differs: its truth lies with the
 * login item service, so it is read back from there and not saved here.
 */
#include "host_app/shell/settings_operations.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "diagnostics/event_log_store.h"
#include "host_app/linux/system_power.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/host_session_mode_controller.h"

namespace norvane {

SettingsOperations::SettingsOperations(std::shared_ptr<HostSettingsStore> settings)
    : settings_(std::move(settings)) {
  // A setting that was never saved counts as off. Values are only loaded here, not acted on: a
  // saved keep-awake setting takes no assertion yet, since the services arrive with install().
  manualLowPowerModeEnabled_.set(
      settings_->boolean(HostSettingsStore::kLowPowerModeKey).value_or(false));
  terminalModeEnabled_.set(settings_->boolean(HostSettingsStore::kTerminalModeKey).value_or(false));
  keepAwakeEnabled_.set(settings_->boolean(HostSettingsStore::kKeepAwakeKey).value_or(false));
}

SettingsOperations::~SettingsOperations() = default;

void SettingsOperations::install(Deps deps) {
  deps_ = std::move(deps);
}

// Queues the event on the main executor, so the setter returns without waiting. The task holds its
// own copies and not this object, and runs `then`, if given, after the append. Being detached, it
// reports no failure back to the setter.
void SettingsOperations::appendEventLater(EventSeverity severity, std::string category,
                                          std::string message,
                                          std::function<asio::awaitable<void>()> then) {
  asio::co_spawn(
      deps_.main,
      [log = deps_.eventLog, severity, category = std::move(category), message = std::move(message),
       then = std::move(then)]() -> asio::awaitable<void> {
        log->append(EventLogItem::make(severity, category, message));
        if (then) co_await then();
      },
      asio::detached);
}

void SettingsOperations::setSessionMode(SessionControlMode requested) {
  // A sandboxed host is held to view-only. The mode in force, not the one requested, is what gets
  // stored and logged.
  const SessionControlMode mode = deps_.sandboxed ? SessionControlMode::viewOnly : requested;
  deps_.modes->setMode(mode);
  settings_->set(HostSettingsStore::kSessionModeKey, std::string(rawValue(mode)));
  appendEventLater(EventSeverity::info, "SessionMode",
                   "Host session mode changed to " + std::string(rawValue(mode)),
                   deps_.publishHostStatus);
}

void SettingsOperations::setKeepAwakeEnabled(bool enabled) {
  keepAwakeEnabled_.set(enabled);
  settings_->set(HostSettingsStore::kKeepAwakeKey, enabled);
  if (enabled) {
    acquireKeepAwakeAssertion();
  } else {
    releaseKeepAwakeAssertion();
  }
  appendEventLater(
      EventSeverity::info, "Power",
      std::string("Keep computer awake & reachable ") + (enabled ? "enabled" : "disabled"));
}

void SettingsOperations::setManualLowPowerModeEnabled(bool enabled) {
  manualLowPowerModeEnabled_.set(enabled);
  settings_->set(HostSettingsStore::kLowPowerModeKey, enabled);
  // Turning the manual setting off does not end low-power mode while the system's own is on: false
  // || true still passes true.
  deps_.performance->setLowPowerModeEnabled(enabled || deps_.systemLowPowerModeEnabled());
  deps_.performance->recomputeProfile();
  appendEventLater(EventSeverity::info, "Power",
                   std::string("Host low-power mode ") + (enabled ? "enabled" : "disabled"),
                   deps_.applyPerformanceProfile);
}

void SettingsOperations::setTerminalModeEnabled(bool enabled) {
  terminalModeEnabled_.set(enabled);
  settings_->set(HostSettingsStore::kTerminalModeKey, enabled);
  // The running shell ends with the permission; the client hears nothing from this path.
  if (!enabled) deps_.endTerminalSession();
  appendEventLater(EventSeverity::info, "Terminal",
                   std::string("Terminal Mode ") + (enabled ? "enabled" : "disabled"));
}

// Compares with the last known state, so a repeated request does nothing and leaves any earlier
// error message in place.
void SettingsOperations::setStartAtLogin(bool enabled) {
  if (enabled == startAtLoginEnabled_.get()) return;
  std::optional<std::string> failure;
  try {
    deps_.loginItems->setEnabled(enabled);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Status is read back even after a failure, so the flag shows what the service reports and not
  // what was asked for.
  const auto status = deps_.loginItems->status();
  startAtLoginEnabled_.set(status == LoginItemManaging::Status::enabled);
  // A failure message takes precedence over the approval notice. If enabling succeeds but needs
  // approval, the flag stays false and the notice is set, so asking again makes a new attempt.
  if (failure) {
    startAtLoginErrorMessage_.set("Failed to update Start at Login: " + *failure);
  } else if (enabled && status == LoginItemManaging::Status::requiresApproval) {
    startAtLoginErrorMessage_.set(
        "Start at Login is pending approval in your desktop's autostart settings.");
  } else {
    startAtLoginErrorMessage_.set(std::nullopt);
  }
}

// Also replaces the message left by an earlier attempt: it is cleared unless approval is still
// needed.
void SettingsOperations::refreshStartAtLoginState() {
  const auto status = deps_.loginItems->status();
  startAtLoginEnabled_.set(status == LoginItemManaging::Status::enabled);
  startAtLoginErrorMessage_.set(
      status == LoginItemManaging::Status::requiresApproval
          ? std::optional<std::string>(
                "Start at Login needs approval in your desktop's autostart settings.")
          : std::nullopt);
}

// Does nothing when an assertion is already held, so enabling twice still needs just one release.
void SettingsOperations::acquireKeepAwakeAssertion() {
  if (!keepAwakeAssertion_)
    keepAwakeAssertion_ = deps_.powerAssertions->preventIdleSystemSleep(kKeepAwakeAssertionName);
}

// Dropping the handle is the whole release, and it is harmless when none is held.
void SettingsOperations::releaseKeepAwakeAssertion() {
  keepAwakeAssertion_.reset();
}

}  // namespace norvane
