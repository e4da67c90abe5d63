#pragma once

#include <optional>
#include <string>

#include "async/observable.h"
#include "shared_models/session_feature_models.h"

namespace norvane {

// Which login session's lock state counts, and whether the screen saver's signal is followed.
struct LockStateMonitorOptions {
  std::optional<std::string> sessionID;  // none: $XDG_SESSION_ID, else logind's "auto"
  bool followScreenSaver = true;         // the session bus's ScreenSaver interface
};

// Whether the host's login session is locked, as the router and the session coordinator read it.
class LockStateMonitoring {
 public:
  virtual ~LockStateMonitoring() = default;
  // Once (later calls do nothing); returns at once.
  virtual void startMonitoring() = 0;
  // Idempotent; a later startMonitoring() does nothing.
  virtual void stop() = 0;
  // Any thread; never blocks.
  virtual HostLockState cachedState() const = 0;
  // Set on the main executor only, and only when the value differs from what it held.
  virtual Observable<HostLockState>& lockState() = 0;
};

}  // namespace norvane
