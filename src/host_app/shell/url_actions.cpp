#include "host_app/shell/url_actions.h"

#include <optional>
#include <variant>
#include <vector>

#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/listener_failure_text.h"
#include "host_app/shell/discovery_advertiser_view_model.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app/shell/host_permissions_view_model.h"
#include "host_app/shell/host_status.h"
#include "host_app/shell/host_widget_bridge.h"
#include "host_widget_shared/host_widget_models.h"
#include "logging/logger.h"
#include "shared_protocol/quoted_display_name.h"
#include "shared_utilities/with_timeout.h"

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

// Long enough for avahi-daemon to register the host on a busy machine; only a daemon that hangs
// meets it, and the answer then says what the window says while the advertisement starts.
constexpr double kAdvertisementSettleSeconds = 15;

// Why `action` would change nothing in `phase`; none when it has something to do. A host that
// failed to start is stopped (its advertisement ends) and started again.
std::optional<URLActionOutcome> whyNothingToDo(HostAction action, SessionPhase phase) {
  if (action == HostAction::stop && phase == SessionPhase::idle)
    return URLActionOutcome{false, "nothing stopped: the host is already stopped"};
  if (action == HostAction::start && takesConnections(phase))
    return URLActionOutcome{false, "nothing started: the host is already running"};
  return std::nullopt;
}

// The advertisement is registered or has failed: what the window says of the host stays so.
asio::awaitable<void> advertisementSettled(
    std::shared_ptr<DiscoveryAdvertiserViewModel> advertiser) {
  auto updates = advertiser->statusUpdates();
  while (const auto status = co_await updates.next()) {
    const AdvertisementState state = advertisementState(*status);
    if (state == AdvertisementState::advertised || state == AdvertisementState::failed) co_return;
  }
}

// What the host is once `action` has been carried out, in the words of its status (hostStatus),
// as the window's status card says it.
URLActionOutcome outcomeAfter(HostAction action, const HostAppEnvironment& environment) {
  const auto& coordinator = *environment.sessionCoordinator();
  const SessionPhase phase = coordinator.phase();
  if (action == HostAction::stop) {
    if (phase == SessionPhase::idle) return {true, "the host is stopped"};
    return {false, "the host did not stop"};
  }
  const bool again = action == HostAction::restart;
  if (!takesConnections(phase)) {
    const std::string failed =
        again ? "the host stopped and could not start again" : "the host could not start";
    // The window's words, with the command where they name its Restart button.
    const auto why = coordinator.errorMessage();
    return {false, why ? failed + ": " + listenerFailureTextForTerminal(*why) : failed};
  }
  const std::string done = again ? "the host is restarted" : "the host is started";
  const auto blockers = environment.permissionsViewModel()->blockers();
  const DiscoveryAdvertiserStatus advertisement =
      environment.discoveryAdvertiserViewModel()->status();
  switch (hostStatus(phase, !blockers.empty(), advertisementState(advertisement))) {
    case HostStatus::setupRequired: {
      std::string missing;
      for (const auto& blocker : blockers) missing += (missing.empty() ? "" : ", ") + blocker.title;
      return {true, done + ", but setup is required: " + missing};
    }
    case HostStatus::reachableByAddressOnly: {
      const auto* failed = std::get_if<DiscoveryAdvertiserStatus::Failed>(&advertisement.value);
      const std::string reason = failed && !failed->reason.empty() ? ": " + failed->reason : "";
      return {true, done + " and reachable by address only, not discoverable on the local network" +
                        reason};
    }
    case HostStatus::connecting:
      return {true, done + "; a client is connecting"};
    case HostStatus::streaming: {
      const auto client = coordinator.connectedClientName();
      return {true, client ? done + " and streaming to " + plainQuotedDisplayName(*client)
                           : done + " and streaming"};
    }
    case HostStatus::ready:
    case HostStatus::stopped:
    case HostStatus::connectionError:
      break;
  }
  return {true, done + " and ready for connections"};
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
  if (*action != HostAction::stop && takesConnections(coordinator->phase())) {
    // The window says "Ready" while the advertisement starts and "Reachable by address only"
    // once it has failed: the answer says what it says once that is known.
    auto settled = [advertiser = environment->discoveryAdvertiserViewModel()] {
      return advertisementSettled(advertiser);
    };
    try {
      co_await withTimeout(*environment->timers(), kAdvertisementSettleSeconds, settled);
    } catch (const QuellbrookError&) {
      logger.warning("The advertisement did not settle: answering with what shows now");
    }
  }
  co_return outcomeAfter(*action, *environment);
}

}  // namespace norvane
