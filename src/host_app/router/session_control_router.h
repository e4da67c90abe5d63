#pragma once

#include <optional>
#include <string>

#include "json/uuid.h"

namespace norvane {

// The control-channel router as the session coordinator drives it: armed for one session at a
// time. Its feature hooks are installed once, by the composition root.
class SessionControlRouter {
 public:
  virtual ~SessionControlRouter() = default;
  virtual void startListening(const Uuid& sessionID,
                              std::optional<std::string> expectedSessionTokenHex) = 0;
  virtual void stopListening() = 0;
};

}  // namespace norvane
