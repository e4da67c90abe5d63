/*
 * Stopping works in two steps: callbacks are shut off at once under the mutex, then the
 * subscription is cancelled on the core's executor.
 */
#include "host_app_ui/qt/observable_bridge.h"

#include <utility>

namespace norvane::detail {

void BridgeLink::stop() {
  {
    std::lock_guard lock(mutex);
    if (!active) return;
    active = false;
    QObject::disconnect(destroyedConnection);
  }
  asio::post(core, [self = shared_from_this()] {
    if (auto cancel = std::exchange(self->cancelOnCore, nullptr)) cancel();
  });
}

bool BridgeLink::isActive() {
  std::lock_guard lock(mutex);
  return active && !target.isNull();
}

}  // namespace norvane::detail
