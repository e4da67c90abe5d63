// The remote terminal and the screen's lock state, joined to the control router and the session
// coordinator.

#include "host_app/shell/host_app_environment.h"

namespace norvane {

void HostAppEnvironment::wireTerminal() {
  std::weak_ptr<WebRTCSessionManaging> sessions = s_.webRTCSessionManager;
  terminalService_->setSendEnvelope([sessions](const DataChannelEnvelope& envelope) {
    auto manager = sessions.lock();
    if (!manager) return;
    try {
      manager->sendDataMessage(envelope);
    } catch (const std::exception&) {
      // Dropped: output lost this way is lost like output over the budget.
    }
  });

  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  inputCommandRouter_->handle(control_routes::terminalOpen,
                              [weak](const TerminalOpenMessage& message) -> asio::awaitable<void> {
                                if (auto self = weak.lock()) self->handleTerminalOpen(message);
                                co_return;
                              });
  std::weak_ptr<HostTerminalService> terminal = terminalService_;
  inputCommandRouter_->handle(
      control_routes::terminalInput,
      [terminal](const TerminalInputMessage& message) -> asio::awaitable<void> {
        if (auto service = terminal.lock()) service->handleInput(message);
        co_return;
      });
  inputCommandRouter_->handle(
      control_routes::terminalResize,
      [terminal](const TerminalResizeMessage& message) -> asio::awaitable<void> {
        if (auto service = terminal.lock()) service->handleResize(message);
        co_return;
      });
  inputCommandRouter_->handle(
      control_routes::terminalClose,
      [terminal](const TerminalCloseMessage& message) -> asio::awaitable<void> {
        if (auto service = terminal.lock()) service->handleClose(message);
        co_return;
      });
  inputCommandRouter_->setOnSessionEnded([terminal] {
    if (auto service = terminal.lock()) service->sessionDidEnd();
  });
}

// Called on the router's strand. Both flags are published values readable from any thread, so the
// open is queued on the terminal service right here, ahead of the input the client sends after it.
void HostAppEnvironment::handleTerminalOpen(const TerminalOpenMessage& message) {
  const bool viewOnly = sessionModeController_->currentMode() == SessionControlMode::viewOnly;
  if (terminalModeEnabled_.get() && !viewOnly) {
    terminalService_->handleOpen(message);
    return;
  }
  if (viewOnly) {
    Logger("com.quellbrook.host", "Terminal").info("Terminal open blocked by view-only mode");
  }
  try {
    s_.webRTCSessionManager->sendDataMessage(
        DataChannelEnvelope::terminalClose({message.sessionID, message.terminalID, std::nullopt,
                                            std::nullopt, std::string("terminal-disabled")}));
  } catch (const std::exception&) {
    // Dropped like every terminal message the client cannot receive.
  }
}

void HostAppEnvironment::wireLockState() {
  // Read on the router's strand and the coordinator's executor: the monitor's cached copy.
  std::weak_ptr<LockStateMonitor> monitor = lockStateMonitor_;
  auto provider = [monitor] {
    auto locks = monitor.lock();
    return locks ? locks->cachedState() : HostLockState::unlockedActiveSession;
  };
  sessionCoordinator_->setLockStateProvider(provider);
  inputCommandRouter_->setLockStateProvider(provider);
  sessionCoordinator_->setLockStatePublisher([monitor] {
    auto locks = monitor.lock();
    return locks ? locks->lockState().subscribe() : Broadcaster<HostLockState>::Subscription{};
  });
}

}  // namespace norvane
