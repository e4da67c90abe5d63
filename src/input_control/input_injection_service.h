#pragma once

#include <asio/awaitable.hpp>

#include "shared_models/input_command.h"

namespace norvane {

// The host's one entry point for turning a client's command into real input. Both asynchronous
// operations throw InputInjectionError (or the layout source's own error).
class InputInjectionServiceProtocol {
 public:
  virtual ~InputInjectionServiceProtocol() = default;

  virtual asio::awaitable<void> inject(InputCommand command) = 0;
  virtual asio::awaitable<void> perform(ShortcutCommand shortcut) = 0;
  // Lets go of what a departed client left pressed. Conformers without a bridge have nothing to
  // release.
  virtual void releaseHeldPointerButton() {}
};

}  // namespace norvane
