#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "shared_models/event_log_item.h"
#include "shared_models/session_feature_models.h"

namespace norvane {

class EventLogStoreProtocol;
class HostPerformanceStateController;
class HostSessionModeController;
class HostSettingsStore;
class LoginItemManaging;
class PowerAssertion;
class PowerAssertionProviding;

// The host settings the settings page changes: each operation stores the new value at once,
// applies it to the running services at once and, except for start at login, records an event
// shortly after (with what follows it: the host status published again, the profile applied).
// Main executor only.
class SettingsOperations {
 public:
  static constexpr const char* kKeepAwakeAssertionName =
      "Norvane Host is keeping this computer awake so it stays reachable for remote connections";

  struct Deps {
    asio::any_io_executor main;
    bool sandboxed = false;  // a sandboxed build stays view-only
    std::shared_ptr<HostSessionModeController> modes;
    std::shared_ptr<HostPerformanceStateController> performance;
    std::function<bool()> systemLowPowerModeEnabled;
    std::shared_ptr<EventLogStoreProtocol> eventLog;
    std::shared_ptr<PowerAssertionProviding> powerAssertions;
    std::shared_ptr<LoginItemManaging> loginItems;
    // Ends the running shell without telling the client.
    std::function<void()> endTerminalSession;
    // The session coordinator's, awaited after the mode's and the low-power event.
    std::function<asio::awaitable<void>()> publishHostStatus;
    std::function<asio::awaitable<void>()> applyPerformanceProfile;
  };

  // The published flags start from what `settings` holds (absent: off).
  explicit SettingsOperations(std::shared_ptr<HostSettingsStore> settings);
  ~SettingsOperations();
  SettingsOperations(const SettingsOperations&) = delete;
  SettingsOperations& operator=(const SettingsOperations&) = delete;

  // The services the operations apply to; before any operation.
  void install(Deps deps);

  Observable<bool>& manualLowPowerModeEnabled() { return manualLowPowerModeEnabled_; }
  Observable<bool>& terminalModeEnabled() { return terminalModeEnabled_; }
  Observable<bool>& keepAwakeEnabled() { return keepAwakeEnabled_; }
  Observable<bool>& startAtLoginEnabled() { return startAtLoginEnabled_; }
  Observable<std::optional<std::string>>& startAtLoginErrorMessage() {
    return startAtLoginErrorMessage_;
  }

  void setSessionMode(SessionControlMode mode);
  void setKeepAwakeEnabled(bool enabled);
  void setManualLowPowerModeEnabled(bool enabled);
  void setTerminalModeEnabled(bool enabled);
  // Nothing when unchanged; otherwise follows the login item's real status afterwards.
  void setStartAtLogin(bool enabled);
  void refreshStartAtLoginState();

  // Taken only when none is held; the provider may fail to give one (tried again next time).
  void acquireKeepAwakeAssertion();
  void releaseKeepAwakeAssertion();
  bool isHoldingKeepAwakeAssertion() const { return keepAwakeAssertion_ != nullptr; }

 private:
  void appendEventLater(EventSeverity severity, std::string category, std::string message,
                        std::function<asio::awaitable<void>()> then = {});

  std::shared_ptr<HostSettingsStore> settings_;
  Deps deps_;
  Observable<bool> manualLowPowerModeEnabled_{false};
  Observable<bool> terminalModeEnabled_{false};
  Observable<bool> keepAwakeEnabled_{false};
  Observable<bool> startAtLoginEnabled_{false};
  Observable<std::optional<std::string>> startAtLoginErrorMessage_{std::nullopt};
  std::unique_ptr<PowerAssertion> keepAwakeAssertion_;
};

}  // namespace norvane
