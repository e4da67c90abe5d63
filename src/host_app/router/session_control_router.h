#pragma once

#include <memory>

#include "transport/control_channel_guard.h"

namespace norvane {

// The control-channel router as the session coordinator drives it: armed for one session at a
// time. Its feature hooks are installed once, by the composition root.
class SessionControlRouter {
 public:
  virtual ~SessionControlRouter() = default;
  // Arms the router for the guard's session; the guard checks what the client sends.
  virtual void startListening(std::shared_ptr<ControlChannelGuard> guard) = 0;
  virtual void stopListening() = 0;
};

}  // namespace norvane
