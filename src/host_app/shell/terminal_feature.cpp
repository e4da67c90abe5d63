/*
 * Joins the remote terminal service to the control channel in both directions. Installing sets a
 * send hook for the service's outgoing envelopes, routes for the client's terminal messages and a
 * hook for the session's end. An open passes through a gate that reads the session mode and the
 * Terminal Mode flag anew for each request, while input, resize and close go straight to the
 * service. The hooks hold their targets weakly, so a message that arrives after its target is gone
 * is dropped.
 */
#include "host_app/shell/terminal_feature.h"

#include "host_app/router/host_input_command_router.h"
#include "host_app/services/host_terminal_service.h"
#include "host_app/session/host_session_mode_controller.h"
#include "logging/logger.h"

namespace norvane {

TerminalFeature::TerminalFeature(Deps deps)
    : terminal_(deps.terminal),
      sessions_(deps.sessions),
      modes_(std::move(deps.modes)),
      terminalModeEnabled_(std::move(deps.terminalModeEnabled)) {}

std::shared_ptr<TerminalFeature> TerminalFeature::install(Deps deps) {
  // Copied out first, because `deps` is moved into the feature below and the hooks still need
  // these.
  auto router = deps.router;
  auto terminalService = deps.terminal;
  std::weak_ptr<WebRTCSessionManaging> sessions = deps.sessions;
  std::shared_ptr<TerminalFeature> feature(new TerminalFeature(std::move(deps)));

  terminalService->setSendEnvelope([sessions](const DataChannelEnvelope& envelope) {
    auto manager = sessions.lock();
    if (!manager) return;
    try {
      manager->sendDataMessage(envelope);
    } catch (const std::exception&) {
      // Dropped: output lost this way is lost like output over the budget.
    }
  });

  std::weak_ptr<TerminalFeature> weak = feature;
  router->handle(control_routes::terminalOpen,
                 [weak](const TerminalOpenMessage& message) -> asio::awaitable<void> {
                   if (auto self = weak.lock()) self->handleOpen(message);
                   co_return;
                 });
  // These three routes capture the service, not the feature, so they keep working without the
  // gate's object for as long as the service lives.
  std::weak_ptr<HostTerminalService> terminal = terminalService;
  router->handle(control_routes::terminalInput,
                 [terminal](const TerminalInputMessage& message) -> asio::awaitable<void> {
                   if (auto service = terminal.lock()) service->handleInput(message);
                   co_return;
                 });
  router->handle(control_routes::terminalResize,
                 [terminal](const TerminalResizeMessage& message) -> asio::awaitable<void> {
                   if (auto service = terminal.lock()) service->handleResize(message);
                   co_return;
                 });
  router->handle(control_routes::terminalClose,
                 [terminal](const TerminalCloseMessage& message) -> asio::awaitable<void> {
                   if (auto service = terminal.lock()) service->handleClose(message);
                   co_return;
                 });
  router->setOnSessionEnded([terminal] {
    if (auto service = terminal.lock()) service->sessionDidEnd();
  });
  return feature;
}

void TerminalFeature::handleOpen(const TerminalOpenMessage& message) {
  // Read once, so that the decision and the log line below rest on the same mode.
  const bool viewOnly = modes_->currentMode() == SessionControlMode::viewOnly;
  if (terminalModeEnabled_() && !viewOnly) {
    if (auto terminal = terminal_.lock()) terminal->handleOpen(message);
    return;
  }
  if (viewOnly) {
    Logger("com.quellbrook.host", "Terminal").info("Terminal open blocked by view-only mode");
  }
  auto sessions = sessions_.lock();
  if (!sessions) return;
  try {
    // The close repeats the session and terminal ids of the refused open, which tie the answer to
    // that request.
    sessions->sendDataMessage(
        DataChannelEnvelope::terminalClose({message.sessionID, message.terminalID, std::nullopt,
                                            std::nullopt, std::string("terminal-disabled")}));
  } catch (const std::exception&) {
    // Dropped like every terminal message the client cannot receive.
  }
}

}  // namespace norvane
