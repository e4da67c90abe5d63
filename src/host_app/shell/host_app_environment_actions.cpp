// The environment's operations after construction: starting and stopping through the action
// queue, sleep and wake, network paths, the trust prompt, the widget and action URLs, and the
// settings operations.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "async/invoke_on.h"
#include "host_app/linux/network_interfaces.h"
#include "host_app/services/tailscale_connection_info.h"
#include "host_app/shell/host_app_environment.h"
#include "host_widget_shared/host_widget_constants.h"

namespace norvane {

namespace {

// Any published change reaches the widget as one debounced snapshot.
template <class Subscription>
asio::awaitable<void> forwardChanges(Subscription changes, std::weak_ptr<HostWidgetBridge> weak) {
  for (;;) {
    auto value = co_await changes.next();
    if (!value) co_return;
    auto bridge = weak.lock();
    if (!bridge) co_return;
    bridge->schedulePublish();
  }
}

}  // namespace

asio::awaitable<void> HostAppEnvironment::startHosting() {
  co_await permissionsViewModel_->refresh(false);
  co_await discoveryAdvertiserViewModel_->startIfNeeded();
  co_await sessionCoordinator_->startSession();
}

asio::awaitable<void> HostAppEnvironment::stopHosting() {
  co_await sessionCoordinator_->stopSession();
  co_await discoveryAdvertiserViewModel_->stopAdvertising();
}

asio::awaitable<void> HostAppEnvironment::handleWillSleep() {
  wasRunningBeforeSleep_ = sessionCoordinator_->phase() != SessionPhase::idle;
  if (wasRunningBeforeSleep_) {
    Logger("com.quellbrook.host", "Power").info("Stopping the host before the system sleeps");
    co_await actionQueue_->perform(HostAction::stop);
  }
  streamingAssertion_.reset();
}

asio::awaitable<void> HostAppEnvironment::handleDidWake() {
  if (!wasRunningBeforeSleep_) co_return;
  wasRunningBeforeSleep_ = false;
  try {
    co_await s_.timers->sleep(restartAfterWakeDelay);
  } catch (const std::exception&) {
    // An interrupted wait goes on with the restart.
  }
  Logger("com.quellbrook.host", "Power").info("Starting the host again after wake-up");
  co_await actionQueue_->perform(HostAction::start);
}

void HostAppEnvironment::handleNetworkPath(NetworkPath path) {
  const bool wifiOnly = path.usesWiFi && !path.usesWiredEthernet;
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  const auto background = s_.backgroundPool->executor();
  asio::co_spawn(
      s_.mainExecutor->executor(),
      [weak, wifiOnly, background, lookup = s_.options.tailscaleLookup]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->discoveryAdvertiserViewModel_->updateActiveInterface(wifiOnly);
        // The lookup runs command-line tools: off main, on the background worker.
        auto lookUp = [lookup] { return getTailscaleConnectionInfo(lookup); };
        auto info = co_await runOn(background, std::move(lookUp));
        std::optional<std::string> hostname, ip;
        if (info) {
          hostname = info->dnsName;
          ip = info->ipAddress;
        }
        co_await self->discoveryAdvertiserViewModel_->updateTailscaleIdentity(hostname, ip);
      },
      asio::detached);
}

asio::awaitable<bool> HostAppEnvironment::presentTrustPrompt(Uuid peerID, std::string displayName,
                                                             std::string fingerprint) {
  co_return co_await trustPrompts_->presentTrustPrompt(peerID, std::move(displayName),
                                                       std::move(fingerprint));
}

void HostAppEnvironment::resolveTrustPrompt(bool approved) {
  trustPrompts_->resolveTrustPrompt(approved);
}

std::optional<HostWidgetPendingPairingRequest> HostAppEnvironment::pendingPairingRequest() const {
  auto prompt = trustPrompts_->pendingTrustPrompt().get();
  auto deadline = trustPrompts_->pendingTrustPromptDeadline().get();
  if (!prompt || !deadline) return std::nullopt;
  return HostWidgetPendingPairingRequest{prompt->displayName, prompt->fingerprint, *deadline};
}

asio::awaitable<void> HostAppEnvironment::performWidgetAction(HostWidgetAction action) {
  switch (action) {
    case HostWidgetAction::start:
      co_await actionQueue_->perform(HostAction::start);
      break;
    case HostWidgetAction::stop:
      co_await actionQueue_->perform(HostAction::stop);
      break;
    case HostWidgetAction::restart:
      co_await actionQueue_->perform(HostAction::restart);
      break;
    case HostWidgetAction::approvePairing:
    case HostWidgetAction::approveConnection:
      resolveTrustPrompt(true);
      break;
    case HostWidgetAction::rejectPairing:
    case HostWidgetAction::rejectConnection:
      resolveTrustPrompt(false);
      break;
  }
}

void HostAppEnvironment::activateWidgetBridge() {
  if (widgetBridge_) return;
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  HostWidgetBridgeSources sources;
  sources.phase = [weak] {
    auto self = weak.lock();
    return self ? self->sessionCoordinator_->phase() : SessionPhase::idle;
  };
  sources.connectedClientName = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->sessionCoordinator_->connectedClientName() : std::nullopt;
  };
  sources.hasPermissionBlockers = [weak] {
    auto self = weak.lock();
    return self && !self->permissionsViewModel_->blockers().empty();
  };
  sources.pendingPairingRequest = [weak]() -> std::optional<HostWidgetPendingPairingRequest> {
    auto self = weak.lock();
    return self ? self->pendingPairingRequest() : std::nullopt;
  };
  sources.localIPv4Address = [] { return localIPv4Address(); };
  sources.perform = [weak](HostWidgetAction action) -> asio::awaitable<void> {
    if (auto self = weak.lock()) co_await self->performWidgetAction(action);
  };
  auto settings = settings_;
  sources.widgetInstalledFlag = [settings] {
    return settings->boolean(HostWidgetConstants::installedCacheKey).value_or(false);
  };
  // No window to keep hidden without a user interface.
  sources.onWidgetInstalled = [] {};
  widgetBridge_ =
      HostWidgetBridge::create(std::move(sources), widgetStore_, s_.mainExecutor->executor(),
                               s_.timers, [] { return Date::now(); });
  bindWidgetChanges(widgetBridge_);
  widgetBridge_->start();
  refreshWidgetInstallSuppression();
}

void HostAppEnvironment::bindWidgetChanges(const std::shared_ptr<HostWidgetBridge>& bridge) {
  const auto main = s_.mainExecutor->executor();
  std::weak_ptr<HostWidgetBridge> weak = bridge;
  auto add = [&](auto subscription, const char* name) {
    subscriptions_.push_back(
        SessionTask::start(main, forwardChanges(std::move(subscription), weak), name));
  };
  add(sessionCoordinator_->phaseUpdates(), "widget: phase");
  add(sessionCoordinator_->connectedClientNameUpdates(), "widget: client");
  add(discoveryAdvertiserViewModel_->statusUpdates(), "widget: advertiser");
  add(permissionsViewModel_->statusesUpdates(), "widget: permissions");
  add(trustPrompts_->pendingTrustPrompt().subscribe(), "widget: prompt");
  add(trustPrompts_->pendingTrustPromptDeadline().subscribe(), "widget: deadline");
  add(manualLowPowerModeEnabled_.subscribe(), "widget: low power");
  add(terminalModeEnabled_.subscribe(), "widget: terminal");
  add(keepAwakeEnabled_.subscribe(), "widget: keep awake");
  // A transfer setting's change is a change of the environment's own.
  add(fileTransferSettings_->changes(), "widget: transfer settings");
}

void HostAppEnvironment::refreshWidgetInstallSuppression(std::function<void(bool)> done) {
  if (!widgetBridge_) return;
  widgetBridge_->checkWidgetInstalled([done = std::move(done)](bool installed) {
    if (done) done(installed);
  });
}

void HostAppEnvironment::publishWidgetOffline() {
  HostWidgetBridge::publishOffline(*widgetStore_, Date::now());
}

URLActionOutcome HostAppEnvironment::openURL(const std::string& url) {
  auto parsed = parseActionURL(url);
  if (!parsed) {
    Logger("com.quellbrook.host", "Actions").debug("Ignored a URL that names no action");
    return {};
  }
  const HostWidgetAction action = parsed->action;
  if (action == HostWidgetAction::approvePairing || action == HostWidgetAction::approveConnection) {
    // Any web page can open a URL: approving needs the code shown with the prompt.
    const auto answer = trustPrompts_->resolveTrustPromptFromURL(true, parsed->code);
    if (widgetBridge_) widgetBridge_->publishSnapshot();
    using Answer = TrustPromptController::URLAnswer;
    switch (answer) {
      case Answer::answered:
        return {true, "the pairing request is approved"};
      case Answer::nothingWaiting:
        return {false, "approval refused: no pairing request is waiting"};
      case Answer::missingCode:
        return {false, "approval refused: the URL carries no code; the request keeps waiting"};
      case Answer::wrongCode:
        return {false,
                "approval refused: the code does not match the waiting request's; the request "
                "keeps waiting"};
      case Answer::codeOfEndedPrompt:
        return {false, "approval refused: the code belongs to a pairing request that has ended"};
    }
  }
  if (widgetBridge_) {
    widgetBridge_->handle(action);
  } else {
    widgetStore_->setPendingAction(action);
  }
  return {};
}

void HostAppEnvironment::setSessionMode(SessionControlMode requested) {
  const SessionControlMode mode =
      s_.runtimePolicy.isSandboxedDistribution ? SessionControlMode::viewOnly : requested;
  sessionModeController_->setMode(mode);
  settings_->set(HostSettingsStore::kSessionModeKey, std::string(rawValue(mode)));
  auto coordinator = sessionCoordinator_;
  appendEventLater(EventSeverity::info, "SessionMode",
                   "Host session mode changed to " + std::string(rawValue(mode)),
                   [coordinator] { return coordinator->publishHostStatusUpdate(); });
}

void HostAppEnvironment::setKeepAwakeEnabled(bool enabled) {
  keepAwakeEnabled_.set(enabled);
  settings_->set(HostSettingsStore::kKeepAwakeKey, enabled);
  if (enabled) {
    acquireKeepAwakeAssertion();
  } else {
    keepAwakeAssertion_.reset();
  }
  appendEventLater(
      EventSeverity::info, "Power",
      std::string("Keep computer awake & reachable ") + (enabled ? "enabled" : "disabled"));
}

void HostAppEnvironment::setManualLowPowerModeEnabled(bool enabled) {
  manualLowPowerModeEnabled_.set(enabled);
  settings_->set(HostSettingsStore::kLowPowerModeKey, enabled);
  performanceStateController_->setLowPowerModeEnabled(
      enabled || lowPowerModeService_->systemLowPowerModeEnabled());
  performanceStateController_->recomputeProfile();
  auto coordinator = sessionCoordinator_;
  appendEventLater(EventSeverity::info, "Power",
                   std::string("Host low-power mode ") + (enabled ? "enabled" : "disabled"),
                   [coordinator] { return coordinator->applyPerformanceProfileIfNeeded(); });
}

void HostAppEnvironment::setTerminalModeEnabled(bool enabled) {
  terminalModeEnabled_.set(enabled);
  settings_->set(HostSettingsStore::kTerminalModeKey, enabled);
  // The running shell ends with the permission; the client hears nothing from this path.
  if (!enabled) terminalService_->sessionDidEnd();
  appendEventLater(EventSeverity::info, "Terminal",
                   std::string("Terminal Mode ") + (enabled ? "enabled" : "disabled"));
}

void HostAppEnvironment::setStartAtLogin(bool enabled) {
  if (enabled == startAtLoginEnabled_.get()) return;
  std::optional<std::string> failure;
  try {
    loginItemManager_->setEnabled(enabled);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  const auto status = loginItemManager_->status();
  startAtLoginEnabled_.set(status == LoginItemManaging::Status::enabled);
  if (failure) {
    startAtLoginErrorMessage_.set("Failed to update Start at Login: " + *failure);
  } else if (enabled && status == LoginItemManaging::Status::requiresApproval) {
    startAtLoginErrorMessage_.set(
        "Start at Login is pending approval in your desktop's autostart settings.");
  } else {
    startAtLoginErrorMessage_.set(std::nullopt);
  }
}

void HostAppEnvironment::refreshStartAtLoginState() {
  const auto status = loginItemManager_->status();
  startAtLoginEnabled_.set(status == LoginItemManaging::Status::enabled);
  startAtLoginErrorMessage_.set(
      status == LoginItemManaging::Status::requiresApproval
          ? std::optional<std::string>(
                "Start at Login needs approval in your desktop's autostart settings.")
          : std::nullopt);
}

}  // namespace norvane
