// The environment's operations after construction: starting and stopping through the action
// queue, sleep and wake, network paths, the trust prompt, the widget and action URLs, and the
// settings operations, which their own unit carries out.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "async/executors.h"
#include "async/invoke_on.h"
#include "async/timer_source.h"
#include "host_app/linux/network_interfaces.h"
#include "host_app/services/host_file_transfer_settings_store.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/services/tailscale_connection_info.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/discovery_advertiser_view_model.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/host_permissions_view_model.h"
#include "host_app/shell/host_widget_bridge.h"
#include "host_app/shell/settings_operations.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_widget_shared/host_widget_constants.h"
#include "host_widget_shared/host_widget_store.h"

namespace norvane {

namespace {

// Any published change reaches the widget as one debounced snapshot.
template <class Subscription>
asio::awaitable<void> forwardChanges(Subscription changes, std::weak_ptr<HostWidgetBridge> weak) {
  // Each subscription gets its own run of this loop. It holds the bridge only weakly between
  // values, so a waiting subscription does not keep the bridge alive. The strong pointer lasts for
  // one pass, just long enough to schedule the publish.
  for (;;) {
    auto value = co_await changes.next();
    // An empty value means the subscription has ended, so the task finishes instead of waiting
    // again. The value's content is not used: the snapshot reads the current state through the
    // bridge's sources.
    if (!value) co_return;
    auto bridge = weak.lock();
    if (!bridge) co_return;
    bridge->schedulePublish();
  }
}

}  // namespace

// Each step is awaited before the next begins: the permission state is refreshed before the host
// is advertised, and the session starts last. An exception from one step leaves the later ones
// undone.
asio::awaitable<void> HostAppEnvironment::startHosting() {
  co_await permissionsViewModel_->refresh(false);
  co_await discoveryAdvertiserViewModel_->startIfNeeded();
  co_await sessionCoordinator_->startSession();
}

// Takes the start-up down from the other end: the session stops first, and the advertisement is
// withdrawn only once that has finished.
asio::awaitable<void> HostAppEnvironment::stopHosting() {
  co_await sessionCoordinator_->stopSession();
  co_await discoveryAdvertiserViewModel_->stopAdvertising();
}

asio::awaitable<void> HostAppEnvironment::handleWillSleep() {
  // The phase must be read before the stop below, which would otherwise erase the evidence that
  // the host was running. handleDidWake() relies on this flag to tell a host stopped by sleep from
  // one that was already idle.
  wasRunningBeforeSleep_ = sessionCoordinator_->phase() != SessionPhase::idle;
  if (wasRunningBeforeSleep_) {
    Logger("com.quellbrook.host", "Power").info("Stopping the host before the system sleeps");
    // Goes through the action queue, like the widget's stop, rather than calling stopHosting()
    // directly. The await keeps this handler from finishing before the queue has dealt with the
    // stop.
    co_await actionQueue_->perform(HostAction::stop);
  }
  // Released even when the host was idle; resetting an empty pointer does nothing.
  streamingAssertion_.reset();
}

asio::awaitable<void> HostAppEnvironment::handleDidWake() {
  if (!wasRunningBeforeSleep_) co_return;
  // Cleared before the wait, not after it. If a second wake report arrives within the 1500 ms
  // delay, it finds the flag false and returns, so one sleep leads to one start.
  wasRunningBeforeSleep_ = false;
  try {
    co_await timers()->sleep(restartAfterWakeDelay);
  } catch (const std::exception&) {
    // An interrupted wait goes on with the restart.
  }
  Logger("com.quellbrook.host", "Power").info("Starting the host again after wake-up");
  co_await actionQueue_->perform(HostAction::start);
}

// Runs on the path monitor's strand, so it only works out local values here and posts the rest to
// the main executor, where the advertiser is updated. The weak pointer lets the environment go
// away before that work begins.
void HostAppEnvironment::handleNetworkPath(NetworkPath path) {
  // True for Wi-Fi without a cable. Wi-Fi plus wired gives false, and so does a path with neither.
  const bool wifiOnly = path.usesWiFi && !path.usesWiredEthernet;
  std::weak_ptr<HostAppEnvironment> weak = weak_from_this();
  const auto background = backgroundExecutor();
  // The lookup settings are copied into the lambda here, because tailscaleLookup() returns a
  // reference into the environment, which may be gone when the coroutine runs.
  asio::co_spawn(
      mainExecutor().executor(),
      [weak, wifiOnly, background, lookup = tailscaleLookup()]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        // Comes before the lookup so that the interface change does not wait for the command-line
        // tools. From here on `self` keeps the environment alive across every await.
        co_await self->discoveryAdvertiserViewModel_->updateActiveInterface(wifiOnly);
        // The lookup runs command-line tools: off main, on the background worker.
        auto lookUp = [lookup] { return getTailscaleConnectionInfo(lookup); };
        auto info = co_await runOn(background, std::move(lookUp));
        // Both stay empty when the lookup finds nothing, and the update below is still made, so
        // the advertiser hears of a missing identity as well as a found one.
        std::optional<std::string> hostname, ip;
        if (info) {
          hostname = info->dnsName;
          ip = info->ipAddress;
        }
        co_await self->discoveryAdvertiserViewModel_->updateTailscaleIdentity(hostname, ip);
      },
      asio::detached);
}

asio::awaitable<bool> HostAppEnvironment::presentTrustPrompt(
    Uuid peerID, std::string displayName, std::string fingerprint,
    std::chrono::steady_clock::duration answerWithin) {
  // The arguments were taken by value, so they belong to this coroutine and stay valid however
  // long the user takes to answer.
  co_return co_await trustPrompts_->presentTrustPrompt(peerID, std::move(displayName),
                                                       std::move(fingerprint), answerWithin);
}

bool HostAppEnvironment::resolveTrustPrompt(bool approved, const Uuid& promptID) {
  return trustPrompts_->resolveTrustPrompt(approved, promptID);
}

namespace {

// The request the widget's snapshot shows, and the prompt it stands for.
std::optional<HostWidgetPendingPairingRequest> pendingPairingRequest(
    TrustPromptController& prompts, std::optional<Uuid>& shownPromptID) {
  auto prompt = prompts.pendingTrustPrompt().get();
  auto deadline = prompts.pendingTrustPromptDeadline().get();
  // Cleared before the checks, so a snapshot without a request also forgets the earlier prompt. A
  // widget answer arriving after that has no ID to name and resolves nothing.
  shownPromptID.reset();
  // A request needs both parts. If the prompt is published before its deadline, this yields none
  // for now; the deadline has a subscription of its own, which schedules another snapshot.
  if (!prompt || !deadline) return std::nullopt;
  shownPromptID = prompt->id;
  return HostWidgetPendingPairingRequest{prompt->displayName, prompt->fingerprint, *deadline};
}

// The environment is taken by reference, so the caller must hold it until this coroutine ends. The
// prompt ID is a copy, so a snapshot taken meanwhile cannot change which prompt is answered.
asio::awaitable<void> performWidgetAction(HostAppEnvironment& environment,
                                          std::optional<Uuid> shownPromptID,
                                          HostWidgetAction action) {
  switch (action) {
    case HostWidgetAction::start:
      co_await environment.actionQueue()->perform(HostAction::start);
      break;
    case HostWidgetAction::stop:
      co_await environment.actionQueue()->perform(HostAction::stop);
      break;
    case HostWidgetAction::restart:
      co_await environment.actionQueue()->perform(HostAction::restart);
      break;
    case HostWidgetAction::approvePairing:
    case HostWidgetAction::approveConnection:
    case HostWidgetAction::rejectPairing:
    case HostWidgetAction::rejectConnection: {
      // Pairing and connection answers are treated alike: either approve action gives true, either
      // reject action gives false.
      const bool approved = action == HostWidgetAction::approvePairing ||
                            action == HostWidgetAction::approveConnection;
      // Only the request the widget was shown: one that replaced it since waits for an answer
      // of its own.
      if (shownPromptID) environment.resolveTrustPrompt(approved, *shownPromptID);
      break;
    }
  }
}

}  // namespace

void HostAppEnvironment::activateWidgetBridge() {
  // A second bridge would add a second set of change subscriptions, so an existing one ends the
  // call here.
  if (widgetBridge_) return;
  // The environment owns the bridge and the bridge holds these callbacks. Strong captures would
  // form a cycle and neither would be destroyed, so each callback locks the weak pointer and falls
  // back to a neutral answer, such as the idle phase.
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
  // Besides reading, this writes: widgetShownPromptID_ is passed by reference and follows each
  // request handed out, which ties a later widget answer to the prompt last shown.
  sources.pendingPairingRequest = [weak]() -> std::optional<HostWidgetPendingPairingRequest> {
    auto self = weak.lock();
    return self ? pendingPairingRequest(*self->trustPrompts(), self->widgetShownPromptID_)
                : std::nullopt;
  };
  sources.localIPv4Address = [] { return localIPv4Address(); };
  sources.perform = [weak](HostWidgetAction action) -> asio::awaitable<void> {
    // The pointer declared in the condition lives through the await below, which keeps the
    // environment reference given to performWidgetAction() valid.
    if (auto self = weak.lock())
      co_await performWidgetAction(*self, self->widgetShownPromptID_, action);
  };
  auto settings = settings_;
  sources.widgetInstalledFlag = [settings] {
    // A flag that was never stored counts as not installed.
    return settings->boolean(HostWidgetConstants::installedCacheKey).value_or(false);
  };
  // No window to keep hidden without a user interface.
  sources.onWidgetInstalled = [] {};
  widgetBridge_ =
      HostWidgetBridge::create(std::move(sources), widgetStore_, mainExecutor().executor(),
                               timers(), [] { return Date::now(); });
  // The subscriptions are set up before the bridge starts. The member must already be assigned as
  // well, since refreshWidgetInstallSuppression() below returns at once without a bridge.
  bindWidgetChanges(widgetBridge_);
  widgetBridge_->start();
  refreshWidgetInstallSuppression();
}

void HostAppEnvironment::bindWidgetChanges(const std::shared_ptr<HostWidgetBridge>& bridge) {
  const auto main = mainExecutor().executor();
  std::weak_ptr<HostWidgetBridge> weak = bridge;
  // A generic lambda, because the subscriptions differ in type. Each becomes a task on the main
  // executor, and subscriptions_ keeps it for the environment's life.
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
  add(settingsOperations_->manualLowPowerModeEnabled().subscribe(), "widget: low power");
  add(settingsOperations_->terminalModeEnabled().subscribe(), "widget: terminal");
  add(settingsOperations_->keepAwakeEnabled().subscribe(), "widget: keep awake");
  // A transfer setting's change is a change of the environment's own.
  add(fileTransferSettings_->changes(), "widget: transfer settings");
}

void HostAppEnvironment::refreshWidgetInstallSuppression(std::function<void(bool)> done) {
  if (!widgetBridge_) return;
  widgetBridge_->checkWidgetInstalled([done = std::move(done)](bool installed) {
    // Calling an empty std::function throws, and the default argument is an empty one, as in the
    // call from activateWidgetBridge().
    if (done) done(installed);
  });
}

void HostAppEnvironment::publishWidgetOffline() {
  // Writes straight to the store, so it works even if no bridge was ever activated.
  HostWidgetBridge::publishOffline(*widgetStore_, Date::now());
}

URLActionOutcome notAnActionURL(std::string_view url) {
  // The approve rows of the agent commands carry this placeholder for the prompt's code.
  if (url.find("<code>") != std::string_view::npos)
    return {false,
            "nothing done: the URL still holds the placeholder <code>; put the one-time code "
            "shown with the pairing request in its place"};
  return {false,
          "nothing done: not an action URL (orlendo://action/ followed by start, stop, restart, "
          "approve-pairing, reject-pairing, approve-connection or reject-connection)"};
}

URLActionOutcome HostAppEnvironment::openURL(const std::string& url) {
  auto parsed = parseActionURL(url);
  if (!parsed) {
    // The URL's text is left out of the log; it may hold a one-time code.
    Logger("com.quellbrook.host", "Actions").info("Ignored a URL that names no action");
    return notAnActionURL(url);
  }
  const HostWidgetAction action = parsed->action;
  using Answer = TrustPromptController::URLAnswer;
  if (action == HostWidgetAction::approvePairing || action == HostWidgetAction::approveConnection) {
    // Any web page can open a URL: approving needs the code shown with the prompt.
    const auto answer = trustPrompts_->resolveTrustPromptFromURL(true, parsed->code);
    // Published for refusals too, and before the outcome is put into words, so the widget's
    // snapshot is refreshed whatever the answer was.
    if (widgetBridge_) widgetBridge_->publishSnapshot();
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
  if (action == HostWidgetAction::rejectPairing || action == HostWidgetAction::rejectConnection) {
    // A rejection needs no code: it can only turn a client away.
    const auto answer = trustPrompts_->resolveTrustPromptFromURL(false, parsed->code);
    if (widgetBridge_) widgetBridge_->publishSnapshot();
    // Every answer other than `answered` is reported as nothing waiting, since a rejection does
    // not depend on the code.
    if (answer == Answer::answered) return {true, "the pairing request is rejected"};
    return {false, "nothing rejected: no pairing request is waiting"};
  }
  if (widgetBridge_) {
    widgetBridge_->handle(action);
  } else {
    // Without a bridge to carry it out, the action is left in the widget store as the pending one.
    widgetStore_->setPendingAction(action);
  }
  // Accepted, with empty text: the action has been handed over, which does not mean it has
  // finished.
  return {};
}

void HostAppEnvironment::setSessionMode(SessionControlMode mode) {
  // This and the setters below only forward. The state lives in settingsOperations_, whose
  // low-power, terminal and keep-awake observables also feed the widget, so a change made here
  // reaches it without a further call.
  settingsOperations_->setSessionMode(mode);
}

void HostAppEnvironment::setKeepAwakeEnabled(bool enabled) {
  settingsOperations_->setKeepAwakeEnabled(enabled);
}

void HostAppEnvironment::setManualLowPowerModeEnabled(bool enabled) {
  settingsOperations_->setManualLowPowerModeEnabled(enabled);
}

void HostAppEnvironment::setTerminalModeEnabled(bool enabled) {
  settingsOperations_->setTerminalModeEnabled(enabled);
}

void HostAppEnvironment::setStartAtLogin(bool enabled) {
  settingsOperations_->setStartAtLogin(enabled);
}

void HostAppEnvironment::refreshStartAtLoginState() {
  settingsOperations_->refreshStartAtLoginState();
}

Observable<bool>& HostAppEnvironment::manualLowPowerModeEnabled() {
  // The reference points into settingsOperations_, as do those returned below, so callers must not
  // keep it beyond the environment's life.
  return settingsOperations_->manualLowPowerModeEnabled();
}

Observable<bool>& HostAppEnvironment::terminalModeEnabled() {
  return settingsOperations_->terminalModeEnabled();
}

Observable<bool>& HostAppEnvironment::keepAwakeEnabled() {
  return settingsOperations_->keepAwakeEnabled();
}

Observable<bool>& HostAppEnvironment::startAtLoginEnabled() {
  // Unlike the three above, the start-at-login state and its error message are not among the
  // widget's subscriptions; a change to them schedules no snapshot.
  return settingsOperations_->startAtLoginEnabled();
}

Observable<std::optional<std::string>>& HostAppEnvironment::startAtLoginErrorMessage() {
  return settingsOperations_->startAtLoginErrorMessage();
}

bool HostAppEnvironment::isHoldingKeepAwakeAssertion() const {
  // The keep-awake assertion is held by the settings operations, apart from streamingAssertion_,
  // so going to sleep does not release it in handleWillSleep().
  return settingsOperations_->isHoldingKeepAwakeAssertion();
}

}  // namespace norvane
