#pragma once

#include <memory>
#include <string>
#include <thread>

#include "host_app/linux/system_power.h"

namespace norvane {

// Sleep, wake and idle sleep through logind (org.freedesktop.login1 on the system bus).
// Goals: the host stops before the machine suspends and is told when it resumed; the machine does
// not fall asleep from idleness while the keep-awake assertion lives.
// A thread of the manager owns the bus connection; every bus call runs there. Without a system
// bus or without logind, no assertion is taken and no sleep or wake is reported.
class LogindPowerManager final : public SleepWakeObserving {
 public:
  static constexpr const char* kWho = "Norvane Host";

  LogindPowerManager();
  // Stops observing and releases the delay inhibitor; idle assertions still alive stay valid
  // (each owns its inhibitor's descriptor).
  ~LogindPowerManager() override;
  LogindPowerManager(const LogindPowerManager&) = delete;
  LogindPowerManager& operator=(const LogindPowerManager&) = delete;

  // An "idle" block inhibitor, released when the result is destroyed (on any thread). Waits for
  // logind's answer, bounded by the bus call time-out. nullptr when logind cannot be reached or
  // refuses.
  std::unique_ptr<PowerAssertion> preventIdleSystemSleep(const std::string& reason);

  // May be called on any thread. A second start() replaces the first one's callbacks.
  void start(asio::any_io_executor executor, std::function<asio::awaitable<void>()> willSleep,
             std::function<void()> didWake) override;
  // After stop() no callback is started any more; one already running finishes on its executor.
  void stop() override;

  // Why the sleep delay is held: shown in logind's list of inhibitors.
  static constexpr const char* kSleepReason = "Norvane Host stops hosting before the system sleeps";

 private:
  struct Shared;
  struct BusState;
  void run(BusState& state);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace norvane
