#pragma once

#include <mutex>

#include "async/observable.h"
#include "shared_models/session_feature_models.h"

namespace norvane {

// Whether the connected client may control the desktop or only watch. `mode` is what the views
// show; currentMode() is the lock-guarded copy the control router reads off the main thread.
class HostSessionModeController {
 public:
  explicit HostSessionModeController(SessionControlMode mode) : mode_(mode), currentMode_(mode) {}

  SessionControlMode mode() const { return mode_.get(); }
  Observable<SessionControlMode>::Subscription modeUpdates() { return mode_.subscribe(); }

  SessionControlMode currentMode() const {
    std::lock_guard lock(lock_);
    return currentMode_;
  }

  // The copy first, then the published value, so readers of the copy never lag the views.
  void setMode(SessionControlMode mode) {
    {
      std::lock_guard lock(lock_);
      currentMode_ = mode;
    }
    mode_.set(mode);
  }

 private:
  Observable<SessionControlMode> mode_;
  mutable std::mutex lock_;
  SessionControlMode currentMode_;
};

}  // namespace norvane
