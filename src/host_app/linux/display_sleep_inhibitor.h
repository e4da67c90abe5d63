#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host_app/linux/system_power.h"
#include "logging/logger.h"

namespace norvane {

// Keeps the display from blanking or powering down while held. The desktop's screen saver service
// (org.freedesktop.ScreenSaver on the session bus) is asked first; where no such service answers,
// the X server's own screen saver is suspended and DPMS is switched off, and both are put back as
// they were when the last such hold ends.
class DisplaySleepInhibitor {
 public:
  static constexpr const char* kApplicationName = "Norvane Host";

  // `xDisplayName`: the X display of the fallback (empty: $DISPLAY).
  explicit DisplaySleepInhibitor(std::string xDisplayName = {});
  ~DisplaySleepInhibitor();
  DisplaySleepInhibitor(const DisplaySleepInhibitor&) = delete;
  DisplaySleepInhibitor& operator=(const DisplaySleepInhibitor&) = delete;

  // Blocks for the bus call (bounded by its time-out) and, on the fallback, for the X server's
  // answers. nullptr when neither way is available. The result may outlive this object.
  std::unique_ptr<PowerAssertion> preventIdleDisplaySleep(const std::string& reason);

 private:
  class XServerHold;

  std::string xDisplayName_;
  Logger logger_{"com.quellbrook.host", "Power"};
  std::mutex mutex_;                  // guards xHold_
  std::weak_ptr<XServerHold> xHold_;  // shared by every fallback assertion alive
};

}  // namespace norvane
