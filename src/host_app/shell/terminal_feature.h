#pragma once

#include <functional>
#include <memory>

#include "shared_protocol/terminal_messages.h"

namespace norvane {

class HostInputCommandRouter;
class HostSessionModeController;
class HostTerminalService;
class WebRTCSessionManaging;

// The remote terminal joined to the control channel: the terminal service's envelopes go out
// through the session manager, the client's terminal messages reach the service, and an open is
// let through only while Terminal Mode is on and the session may control the host.
class TerminalFeature : public std::enable_shared_from_this<TerminalFeature> {
 public:
  struct Deps {
    std::shared_ptr<HostInputCommandRouter> router;
    std::shared_ptr<HostTerminalService> terminal;
    std::shared_ptr<WebRTCSessionManaging> sessions;
    std::shared_ptr<HostSessionModeController> modes;
    // The published Terminal Mode flag; read on the router's strand.
    std::function<bool()> terminalModeEnabled;
  };

  // Installs the service's send hook, the four terminal routes and the session-ended hook. The
  // routes hold the feature, the service and the session manager weakly: the caller keeps the
  // returned feature for as long as the routes should work.
  static std::shared_ptr<TerminalFeature> install(Deps deps);

  // The gate, on the router's strand: opens the shell, or answers the client with a close
  // ("terminal-disabled") when Terminal Mode is off or the session is view-only. The open is
  // queued on the service right here, ahead of the input the client sends after it.
  void handleOpen(const TerminalOpenMessage& message);

 private:
  explicit TerminalFeature(Deps deps);

  std::weak_ptr<HostTerminalService> terminal_;
  std::weak_ptr<WebRTCSessionManaging> sessions_;
  std::shared_ptr<HostSessionModeController> modes_;
  std::function<bool()> terminalModeEnabled_;
};

}  // namespace norvane
