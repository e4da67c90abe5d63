#include "app/instance_requests.h"

#include <utility>

#include "app/agent_cli.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/session/listener_failure_text.h"
#include "host_app/shell/url_actions.h"
#include "host_widget_shared/host_widget_models.h"

namespace norvane {

namespace {

const HostInstanceChannel::Answer kStopping{false, "the host is stopping"};

}  // namespace

std::shared_ptr<InstanceRequests> InstanceRequests::create(
    std::weak_ptr<HostAppDelegate> delegate, std::weak_ptr<HostAppEnvironment> environment,
    std::function<void()> reopen) {
  return std::shared_ptr<InstanceRequests>(
      new InstanceRequests(std::move(delegate), std::move(environment), std::move(reopen)));
}

InstanceRequests::InstanceRequests(std::weak_ptr<HostAppDelegate> delegate,
                                   std::weak_ptr<HostAppEnvironment> environment,
                                   std::function<void()> reopen)
    : delegate_(std::move(delegate)),
      environment_(std::move(environment)),
      reopen_(std::move(reopen)) {}

void InstanceRequests::markLaunched() {
  launched_.set(true);
}

HostInstanceChannel::MessageHandler InstanceRequests::handler() {
  return
      [self = shared_from_this()](std::string message) { return self->answer(std::move(message)); };
}

asio::awaitable<HostInstanceChannel::Answer> InstanceRequests::answer(std::string message) {
  if (message == agent_cli::kEnsureMessage) co_return ensureAnswer();
  if (message == agent_cli::kPendingMessage) {
    auto environment = environment_.lock();
    if (!environment) co_return kStopping;
    co_return agent_cli::pendingAnswer(*environment->trustPrompts());
  }
  // Only a plain second launch shows the window; a URL action leaves it as it is, so a refused
  // approval does not take the user's pending alert away.
  if (message == kReopenMessage) {
    if (reopen_) reopen_();
    co_return HostInstanceChannel::Answer{};
  }
  // An action waits for the launch's own start, so that it acts on a host that has started
  // rather than beside its start.
  for (auto launched = launched_.subscribe(); !launched_.get();) {
    if (!co_await launched.next()) break;
  }
  auto environment = environment_.lock();
  if (!environment) co_return kStopping;
  const auto outcome = co_await carryOutURL(std::move(environment), std::move(message));
  co_return HostInstanceChannel::Answer{outcome.accepted, outcome.text};
}

// Ready once the launch has started the host and its listeners are open; a stopped host is
// started again; a host whose start failed says why.
HostInstanceChannel::Answer InstanceRequests::ensureAnswer() {
  using Phase = HostSessionCoordinator::SessionPhase;
  const HostInstanceChannel::Answer starting{false, agent_cli::kStartingAnswer};
  auto delegate = delegate_.lock();
  auto environment = environment_.lock();
  if (!delegate || !environment || !launched_.get()) return starting;
  const auto& coordinator = environment->sessionCoordinator();
  switch (coordinator->phase()) {
    case Phase::idle:
      delegate->open(url(HostWidgetAction::start));
      return starting;
    case Phase::advertising:
      return starting;
    case Phase::error:
      return {false, listenerFailureTextForTerminal(
                         coordinator->errorMessage().value_or("the host could not start"))};
    default:
      return {true, "the host is ready"};
  }
}

}  // namespace norvane
