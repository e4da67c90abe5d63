#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "async/timer_source.h"
#include "host_app/shell/host_app_environment.h"
#include "host_widget_shared/host_widget_store.h"

namespace norvane {

// Where the host process begins its work once the composition root exists: the start-up with
// its retry, the action URLs handed to the process, and the last snapshot on the way out. It
// reaches the environment only through `HostAppEnvironment::shared`. Runs on main.
class HostAppDelegate : public std::enable_shared_from_this<HostAppDelegate> {
 public:
  // Looks for the environment at attempts 0 to 50, this far apart, then gives up.
  static constexpr int lastEnvironmentAttempt = 50;
  static constexpr std::chrono::milliseconds environmentRetryInterval{100};

  HostAppDelegate(asio::any_io_executor main, std::shared_ptr<TimerSource> timers);

  // Activates the widget bridge and starts the host (permissions, advertisement, session);
  // `started` runs once that start has finished, or when the environment never appeared.
  void applicationDidFinishLaunching(std::function<void()> started = {});
  void startWidgetBridgeWhenReady(int attempt);

  // An action URL. With the environment: handed to it, and its outcome returned. Before it
  // exists (the launch by URL that would become the host): only "start" and "restart" are
  // accepted, and wait in the pending-action file; every other URL is refused (not accepted),
  // since no host runs to act on it and none is to be started for it.
  URLActionOutcome open(const std::string& url);
  static URLActionOutcome openBeforeEnvironment(HostWidgetStore& store, const std::string& url);

  void applicationWillTerminate();

 private:
  asio::any_io_executor main_;
  std::shared_ptr<TimerSource> timers_;
  std::function<void()> started_;
  TimerHandle retry_;
};

}  // namespace norvane
