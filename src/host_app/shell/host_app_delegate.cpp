/*
 * Waits for the environment to appear, then activates its widget bridge and starts hosting, and
 * reports back through the started callback. Launch polls on a timer, looking up the weak shared
 * pointer afresh at each attempt; URLs and termination look it up too and cope with its absence.
 * The callback is moved out of started_ before it is called, so one launch runs it at most once.
 */
#include "host_app/shell/host_app_delegate.h"
#include "host_app/session/host_session_coordinator.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "host_app/shell/host_app_environment.h"
#include "host_widget_shared/host_widget_models.h"
#include "logging/logger.h"

namespace norvane {

HostAppDelegate::HostAppDelegate(asio::any_io_executor main, std::shared_ptr<TimerSource> timers)
    : main_(std::move(main)), timers_(std::move(timers)) {}

void HostAppDelegate::applicationDidFinishLaunching(std::function<void()> started) {
  started_ = std::move(started);
  startWidgetBridgeWhenReady(0);
}

void HostAppDelegate::startWidgetBridgeWhenReady(int attempt) {
  auto environment = HostAppEnvironment::shared.lock();
  if (!environment) {
    // Attempts 0 to 49 each schedule the next one 100 ms later, so attempt 50 gives up after about
    // 5 seconds and still runs the callback.
    if (attempt >= lastEnvironmentAttempt) {
      if (auto started = std::exchange(started_, nullptr)) started();
      return;
    }
    // Held weakly, so a pending retry neither keeps the delegate alive nor runs on a destroyed
    // one.
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    retry_ = timers_->schedule(environmentRetryInterval, main_, [weak, attempt] {
      if (auto self = weak.lock()) self->startWidgetBridgeWhenReady(attempt + 1);
    });
    return;
  }
  environment->activateWidgetBridge();
  auto started = std::exchange(started_, nullptr);
  // Passing the lambda itself, not the coroutine it returns, lets co_spawn keep the captures alive
  // across the co_await. They hold the environment until the start ends, and nothing of the
  // delegate.
  asio::co_spawn(
      main_,
      [environment, started]() -> asio::awaitable<void> {
        try {
          co_await environment->startHosting();
        } catch (const std::exception& e) {
          // The steps record their own failures; one that escapes must not hold up the launch.
          Logger("com.quellbrook.host", "Launch").error("Starting the host failed: %s", e.what());
        }
        if (started) started();
      },
      asio::detached);
}

URLActionOutcome HostAppDelegate::open(const std::string& url) {
  if (auto environment = HostAppEnvironment::shared.lock()) return environment->openURL(url);
  // No notification to post: the bridge watches the folder and reads the file at start.
  HostWidgetStore store;
  return openBeforeEnvironment(store, url);
}

URLActionOutcome HostAppDelegate::openBeforeEnvironment(HostWidgetStore& store,
                                                        const std::string& url) {
  auto parsed = parseActionURL(url);
  if (!parsed) return notAnActionURL(url);
  switch (parsed->action) {
    case HostWidgetAction::start:
    case HostWidgetAction::restart:
      store.setPendingAction(parsed->action);
      return {};
    case HostWidgetAction::stop:
      return {false, "nothing stopped: no host is running"};
    case HostWidgetAction::approvePairing:
    case HostWidgetAction::approveConnection:
      return {false, "approval refused: no host is running, so no pairing request is waiting"};
    case HostWidgetAction::rejectPairing:
    case HostWidgetAction::rejectConnection:
      return {false, "nothing rejected: no host is running, so no pairing request is waiting"};
  }
  // Reached only by an action value outside the cases above.
  return {};
}

void HostAppDelegate::applicationWillTerminate() {
  // Does nothing once the environment is gone, so this has to run before its teardown for the
  // offline state to be published.
  if (auto environment = HostAppEnvironment::shared.lock()) environment->publishWidgetOffline();
}

}  // namespace norvane
