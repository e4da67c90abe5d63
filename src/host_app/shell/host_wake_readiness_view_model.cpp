/*
 * Runs the blocking detection and enabling calls on the background executor and publishes their
 * results from the main one. The public operations spawn their private counterparts on main_ and
 * wait for them. Enabling ends with the same detection a refresh uses, so its message rests on
 * what was detected, not on the command's result alone.
 */
#include "host_app/shell/host_wake_readiness_view_model.h"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "async/invoke_on.h"

namespace norvane {

HostWakeReadinessViewModel::HostWakeReadinessViewModel(asio::any_io_executor main,
                                                       asio::any_io_executor background,
                                                       std::function<HostWakeReadiness()> detect,
                                                       std::function<bool()> enable, bool sandboxed)
    : main_(std::move(main)),
      background_(std::move(background)),
      detect_(std::move(detect)),
      enable_(std::move(enable)),
      sandboxed_(sandboxed) {}

// Both operations hop to the main executor first, so the state is only ever changed there, from
// whichever executor the view awaits them.
asio::awaitable<void> HostWakeReadinessViewModel::refresh() {
  co_await asio::co_spawn(main_, refreshOnMain(), asio::use_awaitable);
}

asio::awaitable<void> HostWakeReadinessViewModel::enable() {
  co_await asio::co_spawn(main_, enableOnMain(), asio::use_awaitable);
}

asio::awaitable<void> HostWakeReadinessViewModel::refreshOnMain() {
  readiness_.set(co_await invokeOn<HostWakeReadiness>(background_, detect_));
}

asio::awaitable<void> HostWakeReadinessViewModel::enableOnMain() {
  // Leaves before the busy flag or the message is touched, so an earlier message stays.
  if (sandboxed_) co_return;
  isBusy_.set(true);
  lastActionMessage_.set(std::nullopt);
  const bool ran = co_await invokeOn<bool>(background_, enable_);
  // Detects even after a failed command, and must finish before the message is chosen, which reads
  // readiness_.
  co_await refreshOnMain();
  isBusy_.set(false);
  // Failure outranks detection: with ran false, the failure message appears even if the setting is
  // found enabled.
  if (!ran)
    lastActionMessage_.set(kEnableFailedMessage);
  else if (readiness_.get().wakeOnNetwork == HostWakeReadinessState::enabled)
    lastActionMessage_.set(kEnabledMessage);
  else
    lastActionMessage_.set(kUnchangedMessage);
}

}  // namespace norvane
