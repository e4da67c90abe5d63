#include "host_app/shell/url_actions.h"

#include <optional>

#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app/shell/host_widget_bridge.h"
#include "host_widget_shared/host_widget_models.h"
#include "logging/logger.h"

namespace norvane {

namespace {

std::optional<HostAction> hostActionOfURL(const std::string& url) {
  const auto parsed = parseActionURL(url);
  if (!parsed) return std::nullopt;
  switch (parsed->action) {
    case HostWidgetAction::start:
      return HostAction::start;
    case HostWidgetAction::stop:
      return HostAction::stop;
    case HostWidgetAction::restart:
      return HostAction::restart;
    default:
      return std::nullopt;
  }
}

bool isRunningPhase(SessionPhase phase) {
  return phase != SessionPhase::idle && phase != SessionPhase::error;
}

// Why `action` would change nothing in `phase`; none when it has something to do. A host that
// failed to start is stopped (its advertisement ends) and started again.
std::optional<URLActionOutcome> whyNothingToDo(HostAction action, SessionPhase phase) {
  if (action == HostAction::stop && phase == SessionPhase::idle)
    return URLActionOutcome{false, "nothing stopped: the host is already stopped"};
  if (action == HostAction::start && isRunningPhase(phase))
    return URLActionOutcome{false, "nothing started: the host is already running"};
  return std::nullopt;
}

// What the host is once `action` has been carried out.
URLActionOutcome outcomeAfter(HostAction action, const HostSessionCoordinator& coordinator) {
  const SessionPhase phase = coordinator.phase();
  if (action == HostAction::stop) {
    if (phase == SessionPhase::idle) return {true, "the host is stopped"};
    return {false, "the host did not stop"};
  }
  const bool again = action == HostAction::restart;
  if (isRunningPhase(phase))
    return {true, again ? "the host is restarted and ready for connections"
                        : "the host is started and ready for connections"};
  const std::string failed =
      again ? "the host stopped and could not start again" : "the host could not start";
  const auto why = coordinator.errorMessage();
  return {false, why ? failed + ": " + *why : failed};
}

}  // namespace

asio::awaitable<URLActionOutcome> carryOutURL(std::shared_ptr<HostAppEnvironment> environment,
                                              std::string url) {
  const auto action = hostActionOfURL(url);
  if (!action) co_return environment->openURL(url);
  const auto coordinator = environment->sessionCoordinator();
  const auto queue = environment->actionQueue();
  // A start or stop that runs or waits decides what this one finds: it then takes its turn.
  if (!queue->isBusy()) {
    if (auto refused = whyNothingToDo(*action, coordinator->phase())) co_return *refused;
  }
  const Logger logger("com.quellbrook.host", "Actions");
  const std::string name(rawValue(*action));
  logger.info("Action %s by URL", name.c_str());
  std::optional<std::string> failure;
  try {
    co_await queue->perform(*action);
  } catch (const std::exception& e) {
    failure = e.what();
    logger.warning("Action %s by URL failed: %s", name.c_str(), e.what());
  }
  if (const auto& bridge = environment->widgetBridge()) bridge->publishSnapshot();
  if (failure) co_return URLActionOutcome{false, "the host could not " + name + ": " + *failure};
  co_return outcomeAfter(*action, *coordinator);
}

}  // namespace norvane
