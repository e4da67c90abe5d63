#pragma once

#include <functional>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "host_app/services/host_wake_readiness.h"

namespace norvane {

// What the wake-readiness card shows: the last detected readiness, whether enabling runs, and the
// outcome of the last enabling attempt. The blocking detector calls run on the background
// executor, so neither the main executor nor a view waits for a child process or for the user's
// password dialog. All state changes happen on the main executor; the caller keeps the object
// alive while an operation runs. Nothing is thrown to the caller.
class HostWakeReadinessViewModel {
 public:
  static constexpr const char* kEnableFailedMessage =
      "Authorization was cancelled or the change failed.";
  static constexpr const char* kEnabledMessage = "Wake for network access is now on.";
  static constexpr const char* kUnchangedMessage = "Ran, but the setting didn\u2019t change.";

  // `detect` and `enable` block (HostWakeReadinessDetector's operations); `sandboxed` makes
  // enable() do nothing.
  HostWakeReadinessViewModel(asio::any_io_executor main, asio::any_io_executor background,
                             std::function<HostWakeReadiness()> detect,
                             std::function<bool()> enable, bool sandboxed);
  HostWakeReadinessViewModel(const HostWakeReadinessViewModel&) = delete;
  HostWakeReadinessViewModel& operator=(const HostWakeReadinessViewModel&) = delete;

  // Published state; readable from any thread. Unknown, false and none until the first operation.
  Observable<HostWakeReadiness>& readiness() { return readiness_; }
  Observable<bool>& isBusy() { return isBusy_; }
  Observable<std::optional<std::string>>& lastActionMessage() { return lastActionMessage_; }

  // Detects again and publishes the readiness; the busy flag and the message stay. Refreshes may
  // overlap: the last to finish wins.
  asio::awaitable<void> refresh();
  // Clears the message, runs the enabling command while busy, detects again, then publishes the
  // outcome message. Does nothing in the sandbox.
  asio::awaitable<void> enable();

 private:
  asio::awaitable<void> refreshOnMain();
  asio::awaitable<void> enableOnMain();

  const asio::any_io_executor main_;
  const asio::any_io_executor background_;
  const std::function<HostWakeReadiness()> detect_;
  const std::function<bool()> enable_;
  const bool sandboxed_;

  Observable<HostWakeReadiness> readiness_;
  Observable<bool> isBusy_{false};
  Observable<std::optional<std::string>> lastActionMessage_;
};

}  // namespace norvane
