/*
 * Measures seconds from the call; copies of the returned function share one timer.
 */
#include "host_app_ui/qt/seconds_clock.h"

#include <QElapsedTimer>
#include <memory>

namespace norvane {

SecondsClock steadySecondsClock() {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return static_cast<double>(timer->nsecsElapsed()) / 1e9; };
}

}  // namespace norvane
