// State, the parts, start/stop and the signaling intake of the session coordinator.

#include "host_app/session/host_session_coordinator.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "async/invoke_on.h"
#include "host_app/session/listener_failure_text.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

namespace {
std::string describe(const std::exception& e) {
  return e.what();
}
}  // namespace

// Construction has two steps because the parts' hooks need a weak pointer, which exists only once
// a shared_ptr owns the object. Until makeParts has run, the pipeline, publisher and watchdogs are
// null. The constructor is private, so std::make_shared cannot be used here.
std::shared_ptr<HostSessionCoordinator> HostSessionCoordinator::create(
    HostSessionCoordinatorServices services, HostSessionCoordinatorContext context) {
  std::shared_ptr<HostSessionCoordinator> coordinator(
      new HostSessionCoordinator(std::move(services), std::move(context)));
  std::weak_ptr<HostSessionCoordinator> weak = coordinator;
  // The coordinator owns the debugger, so a strong capture here would form a cycle and neither
  // would be freed. Once the coordinator is gone the provider gives empty metadata.
  coordinator->connectionDebugger_->snapshotProvider = [weak]() -> ConnectionDebugger::Metadata {
    auto self = weak.lock();
    return self ? self->snapshot() : ConnectionDebugger::Metadata{};
  };
  coordinator->makeParts(weak);
  return coordinator;
}

// The intake log's clock copies the timers pointer out of context_, so context_ must stay declared
// before intakeLog_.
HostSessionCoordinator::HostSessionCoordinator(HostSessionCoordinatorServices services,
                                               HostSessionCoordinatorContext context)
    : services_(std::move(services)),
      context_(std::move(context)),
      intakeLog_(logger_, intakeLogWindow,
                 WindowedLogLines::within("signaling messages", intakeLogWindow),
                 [timers = context_.timers] { return timers->now(); }),
      pairingCooldown_(context_.timers),
      waitingList_(context_.timers) {
  // An empty clock is replaced before the debugger and, later, the parts copy it, so the code
  // after this calls wallClock without a test.
  if (!context_.wallClock) context_.wallClock = &Date::now;
  connectionDebugger_ = std::make_shared<ConnectionDebugger>(
      "host", services_.eventLogStore, connectionTimelineLimit, context_.wallClock);
}

void HostSessionCoordinator::makeParts(std::weak_ptr<HostSessionCoordinator> weak) {
  // The pipeline comes first because the publisher's hooks capture a weak pointer to it; one taken
  // before this assignment would stay empty for good.
  pipeline_ = StreamPipeline::create(
      StreamPipeline::Engines{services_.captureEngine, services_.encoderPipeline,
                              services_.displayLayoutProvider, services_.webRTCSessionManager,
                              services_.makeSecondaryDisplayStreamer},
      StreamPipeline::Context{context_.mainExecutor, context_.engineExecutor, context_.timers,
                              context_.wallClock});

  // The parts outlive no call of theirs into the coordinator: each hook holds it weakly.
  std::weak_ptr<StreamPipeline> weakPipeline = pipeline_;
  SessionStatePublisher::Hooks publisherHooks;
  publisherHooks.activeSessionID = [weak]() -> std::optional<Uuid> {
    auto self = weak.lock();
    return self ? self->activeSessionID_.get() : std::nullopt;
  };
  publisherHooks.currentDisplayLayout = [weakPipeline]() -> asio::awaitable<DisplayLayout> {
    auto pipeline = weakPipeline.lock();
    // The return type has no way to say "no layout", so an ended session is reported by throwing,
    // and whoever awaits this hook must expect that.
    if (!pipeline) throw std::runtime_error("The session has ended");
    co_return co_await pipeline->currentDisplayLayout();
  };
  publisherHooks.sendSignalingEvent = [weak](SignalingEvent event,
                                             Uuid sessionID) -> asio::awaitable<void> {
    auto self = weak.lock();
    if (!self) throw std::runtime_error("The session has ended");
    co_await self->sendSignalingEvent(std::move(event), sessionID, std::nullopt);
  };
  // This hook holds the session manager strongly. That makes no cycle through the coordinator,
  // which the hook does not reference.
  publisherHooks.controlChannelAuthenticated = [manager = services_.webRTCSessionManager] {
    return manager->hasAuthenticatedConnection();
  };
  publisherHooks.negotiatedCapabilities = [weakPipeline] {
    auto pipeline = weakPipeline.lock();
    return pipeline ? pipeline->negotiatedCapabilities() : std::nullopt;
  };
  publisher_ = SessionStatePublisher::create(
      SessionStatePublisher::Services{services_.hostIdentity.id, services_.webRTCSessionManager,
                                      services_.captureEngine, services_.encoderPipeline,
                                      services_.sessionModeController,
                                      services_.performanceStateController},
      std::move(publisherHooks),
      SessionStatePublisher::Context{context_.mainExecutor, context_.timers, context_.wallClock});

  SessionWatchdogs::Hooks watchdogHooks;
  watchdogHooks.phase = [weak] {
    auto self = weak.lock();
    // With the coordinator gone the watchdogs see an idle host rather than a stale phase.
    return self ? self->phase_.get() : SessionPhase::idle;
  };
  watchdogHooks.resetForNextClient = [weak](std::string reason, EventSeverity severity,
                                            std::optional<std::string> userErrorMessage) {
    // resetOnMain is static and takes the weak pointer, so the hook does not need a living
    // coordinator to build the awaitable.
    return resetOnMain(weak, std::move(reason), severity, std::move(userErrorMessage));
  };
  watchdogHooks.restartStream = [weak]() -> asio::awaitable<void> {
    // The strong pointer lives across the wait below, so the coordinator cannot be destroyed
    // halfway through a restart.
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->pipeline_->restartOnCapturedDisplay(self->currentQualityPreset());
  };
  watchdogs_ = SessionWatchdogs::create(
      services_.captureEngine, services_.webRTCSessionManager, connectionDebugger_,
      std::move(watchdogHooks),
      SessionWatchdogs::Context{context_.mainExecutor, context_.activityExecutor, context_.timers});
}

HostSessionCoordinator::~HostSessionCoordinator() = default;

void HostSessionCoordinator::setPhase(SessionPhase phase) {
  const SessionPhase previous = phase_.get();
  phase_.set(phase);
  // Setting the same phase again adds no entry to the timeline. The new phase is already in place
  // here, so a snapshot taken from now on shows it.
  if (previous != phase) connectionDebugger_->record("phase", std::string(rawValue(phase)));
}

std::map<std::string, std::string> HostSessionCoordinator::snapshot() const {
  std::map<std::string, std::string> out;
  auto& manager = *services_.webRTCSessionManager;
  // Taken once, so the frame count, the byte count and the last send time below come from the same
  // reading.
  const StreamDiagnostics stream = manager.streamDiagnostics();
  out["phase"] = std::string(rawValue(phase_.get()));
  out["peerState"] = std::string(rawValue(manager.peerConnectionState()));
  out["dataChannel"] = std::string(rawValue(manager.dataChannelState()));
  out["framesSent"] = std::to_string(stream.framesSent);
  out["bytesSent"] = std::to_string(stream.bytesSent);
  out["capturedFrames"] = std::to_string(services_.captureEngine->diagnostics().capturedFrames);
  out["encodedFrames"] =
      std::to_string(services_.encoderPipeline->encoderDiagnostics().encodedFrames);
  // This key and the two after it are left out when there is no value, so a reader must not expect
  // them in each snapshot.
  if (auto id = activeSessionID_.get()) out["sessionID"] = id->toString();
  if (auto name = connectedClientName_.get()) out["client"] = *name;
  if (stream.lastFrameSentAt) {
    char ago[32];
    // Gives seconds with one decimal, such as "2.3s" for 2.34; snprintf cuts off anything beyond
    // the buffer.
    std::snprintf(ago, sizeof ago, "%.1fs",
                  context_.wallClock().secondsSince(*stream.lastFrameSentAt));
    out["lastFrameSentAgo"] = ago;
  }
  return out;
}

void HostSessionCoordinator::appendEvent(EventSeverity severity, const std::string& category,
                                         const std::string& message,
                                         std::map<std::string, std::string> metadata) {
  services_.eventLogStore->append(EventLogItem{Uuid::random(), context_.wallClock(), severity,
                                               category, message, std::move(metadata)});
}

SignalingPeer HostSessionCoordinator::hostSignalingPeer() const {
  const HostIdentity& identity = services_.hostIdentity;
  return SignalingPeer{identity.id, QuellbrookRole::host, identity.displayName,
                       identity.publicKeyFingerprint};
}

VersionedSignalingMessage HostSessionCoordinator::makeSignalingMessage(
    SignalingEvent event, Uuid sessionID, std::optional<SignalingPeer> recipient) const {
  VersionedSignalingMessage message;
  message.minimumProtocolVersion = 1;
  // Each message gets its own id and send time, so build a new one per send rather than reusing an
  // old one.
  message.envelope.id = Uuid::random();
  message.envelope.protocolVersion = 1;
  message.envelope.sentAt = context_.wallClock();
  message.envelope.sessionID = sessionID;
  message.envelope.sender = hostSignalingPeer();
  message.envelope.recipient = std::move(recipient);
  message.envelope.event = std::move(event);
  return message;
}

// Bodies run on the main executor, where the session state is changed, so they need no lock. Keep
// the returned handle in a field that stopSession cancels if the work must end with the session.
std::shared_ptr<SessionTask> HostSessionCoordinator::startTask(asio::awaitable<void> body,
                                                               const char* name) {
  return SessionTask::start(context_.mainExecutor, std::move(body), name);
}

StreamQualityPreset HostSessionCoordinator::currentQualityPreset() const {
  // The watchdogs' restart hook passes this preset on, so a restarted stream keeps the quality it
  // was captured with while the engine still reports one.
  return services_.captureEngine->diagnostics().qualityPreset.value_or(
      services_.performanceStateController->profile().effectivePreset);
}

// Answered offers and the pairing cooldown are left alone, so an offer already answered is still
// recognized after its session has ended.
void HostSessionCoordinator::forgetActiveClient() {
  activeSessionID_.set(std::nullopt);
  activeClientID_.reset();
  activeClientFingerprint_.clear();
  activeSignalingConnectionID_.reset();
  connectedClientName_.set(std::nullopt);
}

asio::awaitable<void> HostSessionCoordinator::startSession() {
  const SessionPhase current = phase_.get();
  // In the other phases a start does nothing. From idle, no wait lies between this test and the
  // move to advertising, so a second start request finds the changed phase and returns.
  if (current != SessionPhase::idle && current != SessionPhase::error) co_return;
  // A failed start returns with the intake loops still in place; the full stop clears them and
  // brings the phase back to idle.
  if (current == SessionPhase::error) co_await stopSession();

  errorMessage_.set(std::nullopt);
  setPhase(SessionPhase::advertising);
  publisher_->forgetSession();
  services_.signalingService->setLocalPeer(hostSignalingPeer());
  // The local identity is set and the intake loops are started before the port opens, so the first
  // client to connect finds both ready.
  listenForSignalingMessages();

  // The lambdas below run on the engine executor. They capture this copy, which keeps the service
  // alive, and do not touch the coordinator's state from there.
  auto signaling = services_.signalingService;
  std::uint16_t port = 0;
  std::string failure;
  try {
    std::function<std::uint16_t()> listen = [signaling] {
      return signaling->startListening(QuellbrookConstants::defaultSignalingPort);
    };
    port = co_await invokeOn<std::uint16_t>(context_.engineExecutor, std::move(listen));
  } catch (const SignalingError& e) {
    failure = listenerFailureText(e);
  } catch (const std::exception& e) {
    failure = describe(e);
  }
  // Failing to open the plain port ends the start. The next startSession sees the error phase and
  // cleans up first.
  if (!failure.empty()) {
    setPhase(SessionPhase::error);
    errorMessage_.set(failure);
    logger_.error("Failed to start session: %s", failure.c_str());
    co_return;
  }
  logger_.info("Signaling listener on port %hu", port);

  const std::string fingerprint = services_.hostIdentity.publicKeyFingerprint;
  // The second listener is an addition: it needs both support in the service and a key
  // fingerprint, and its failure is logged while the session carries on with the plain port.
  if (signaling->supportsTLSListening() && !fingerprint.empty()) {
    std::string tlsFailure;
    std::uint16_t tlsPort = 0;
    try {
      std::function<std::uint16_t()> listen = [signaling, fingerprint] {
        return signaling->startTLSListening(fingerprint,
                                            QuellbrookConstants::defaultTLSSignalingPort);
      };
      tlsPort = co_await invokeOn<std::uint16_t>(context_.engineExecutor, std::move(listen));
    } catch (const std::exception& e) {
      tlsFailure = describe(e);
    }
    if (tlsFailure.empty()) {
      logger_.info("TLS signaling listener on port %hu", tlsPort);
    } else {
      logger_.error("TLS signaling listener could not start (plain TCP only): %s",
                    tlsFailure.c_str());
    }
  }
  // Reached only after both listener attempts have finished; the event below names the plain port,
  // not the TLS one.
  setPhase(SessionPhase::awaitingClient);
  appendEvent(EventSeverity::info, "Session",
              "Host listening for connections on port " + std::to_string(port));
}

// Works in four stages: silence whatever could start new work, wait for the cancelled tasks, close
// the connection and media, then clear the state. It does not test the phase, so startSession can
// also use it to clean up after an error.
asio::awaitable<void> HostSessionCoordinator::stopSession() {
  connectionDebugger_->mark("stopSession (host-initiated)");
  // The watchdogs go first, since the teardown below ends the connection and the capture, which
  // they could otherwise answer with a reset or a stream restart.
  watchdogs_->stop();

  // Clearing a field drops its handle, so a copy is kept to wait on. All tasks are cancelled
  // before the first wait; waiting inside this loop would leave the later ones running meanwhile.
  std::vector<std::shared_ptr<SessionTask>> kept;
  for (auto* field :
       {&bridgeEventTask_, &signalingHandlerTask_, &connectionObserverTask_,
        &dataChannelObserverTask_, &displayLayoutObserverTask_, &pendingDisplayLayoutChangeTask_}) {
    // A field is null when its observer was never started, for example when no client has
    // connected.
    if (*field) kept.push_back(*field);
    cancelAndClear(*field);
  }
  publisher_->cancelInitialStateRetry();
  pipeline_->stopAdaptiveLoop();
  pendingDisplayRequests_.clear();
  publisher_->stopLockStateObserver();
  pairingConnectionID_.reset();

  // The listener closes before the waits below, so no new offer comes in while the old tasks wind
  // down.
  services_.signalingService->stopListening();
  services_.signalingService->disconnect();
  services_.inputCommandRouter->stopListening();
  services_.streamingCoordinator->stopCoordinating();

  // Cancelling only asks a task to end. After these waits none of their handlers is still running
  // over the state cleared below.
  for (auto& task : kept) co_await task->completion();
  // Comes after the waits because the receive loop may still add dropped-message lines until it
  // has ended.
  intakeLog_.flush();

  co_await services_.webRTCSessionManager->closeSession();
  // The guard is removed only once the session is closed, so the control channel is not left open
  // without it.
  services_.webRTCSessionManager->configureControlChannelGuard(nullptr);

  co_await pipeline_->stopMedia();

  // The session's identity is cleared after the awaited teardown, because the publisher's hook and
  // the tasks read it until then.
  forgetActiveClient();
  latestObservedLayout_.reset();
  pipeline_->forgetActiveDisplay();
  // Both flags are reset together so that the next session does not inherit a profile change that
  // was under way or queued.
  isApplyingPerformanceProfile_ = false;
  needsPerformanceProfileReapply_ = false;
  // A range requested by the last client must not carry over to the next one, so the request goes
  // back to SDR.
  pipeline_->setRequestedDynamicRange(StreamDynamicRange::sdr);
  publisher_->forgetSession();

  // Idle comes last because startSession accepts it: set any earlier, a new start could run during
  // one of the waits above and have its state cleared by this teardown.
  setPhase(SessionPhase::idle);
  appendEvent(EventSeverity::info, "Session", "Session stopped");
}

}  // namespace norvane
