// State, host status, start/stop and the signaling intake of the session coordinator.

#include "host_app/session/host_session_coordinator.h"

#include <cstdio>
#include <utility>

#include "host_app/session/invoke_on.h"

namespace norvane {

namespace {
std::string describe(const std::exception& e) {
  return e.what();
}
}  // namespace

HostSessionCoordinator::DisplayRestartKey HostSessionCoordinator::DisplayRestartKey::of(
    const DisplayDescriptor& display) {
  return DisplayRestartKey{display.id, display.frame.size, display.pixelSize, display.scaleFactor,
                           display.rotation};
}

std::shared_ptr<HostSessionCoordinator> HostSessionCoordinator::create(
    HostSessionCoordinatorServices services, HostSessionCoordinatorContext context) {
  std::shared_ptr<HostSessionCoordinator> coordinator(
      new HostSessionCoordinator(std::move(services), std::move(context)));
  std::weak_ptr<HostSessionCoordinator> weak = coordinator;
  coordinator->connectionDebugger_->snapshotProvider = [weak]() -> ConnectionDebugger::Metadata {
    auto self = weak.lock();
    return self ? self->snapshot() : ConnectionDebugger::Metadata{};
  };
  return coordinator;
}

HostSessionCoordinator::HostSessionCoordinator(HostSessionCoordinatorServices services,
                                               HostSessionCoordinatorContext context)
    : services_(std::move(services)), context_(std::move(context)) {
  if (!context_.wallClock) context_.wallClock = &Date::now;
  connectionDebugger_ = std::make_unique<ConnectionDebugger>(
      "host", services_.eventLogStore, connectionTimelineLimit, context_.wallClock);
}

HostSessionCoordinator::~HostSessionCoordinator() = default;

void HostSessionCoordinator::setPhase(SessionPhase phase) {
  const SessionPhase previous = phase_.get();
  phase_.set(phase);
  if (previous != phase) connectionDebugger_->record("phase", std::string(rawValue(phase)));
}

std::map<std::string, std::string> HostSessionCoordinator::snapshot() const {
  std::map<std::string, std::string> out;
  auto& manager = *services_.webRTCSessionManager;
  const StreamDiagnostics stream = manager.streamDiagnostics();
  out["phase"] = std::string(rawValue(phase_.get()));
  out["peerState"] = std::string(rawValue(manager.peerConnectionState()));
  out["dataChannel"] = std::string(rawValue(manager.dataChannelState()));
  out["framesSent"] = std::to_string(stream.framesSent);
  out["bytesSent"] = std::to_string(stream.bytesSent);
  out["capturedFrames"] = std::to_string(services_.captureEngine->diagnostics().capturedFrames);
  out["encodedFrames"] =
      std::to_string(services_.encoderPipeline->encoderDiagnostics().encodedFrames);
  if (auto id = activeSessionID_.get()) out["sessionID"] = id->toString();
  if (auto name = connectedClientName_.get()) out["client"] = *name;
  if (stream.lastFrameSentAt) {
    char ago[32];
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
  message.envelope.id = Uuid::random();
  message.envelope.protocolVersion = 1;
  message.envelope.sentAt = context_.wallClock();
  message.envelope.sessionID = sessionID;
  message.envelope.sender = hostSignalingPeer();
  message.envelope.recipient = std::move(recipient);
  message.envelope.event = std::move(event);
  return message;
}

HostStatusMessage HostSessionCoordinator::makeHostStatus(
    const DisplayLayout& layout, const Uuid& sessionID, ConnectionState state,
    std::optional<std::string> preferredDisplayID) const {
  HostStatusMessage status;
  status.hostID = services_.hostIdentity.id;
  status.connectionState = state;
  status.activeSessionID = sessionID;
  status.displayLayout = layout;
  status.selectedDisplayID = std::move(preferredDisplayID);
  if (!status.selectedDisplayID)
    status.selectedDisplayID = services_.captureEngine->diagnostics().currentDisplayID;
  if (!status.selectedDisplayID) status.selectedDisplayID = layout.primaryDisplayID;
  status.sessionMode = services_.sessionModeController->currentMode();
  status.thermalState = services_.performanceStateController->thermalState();
  status.lowPowerModeEnabled = services_.performanceStateController->lowPowerModeEnabled();
  status.lockState = lockStateProvider_();
  return status;
}

std::shared_ptr<SessionTask> HostSessionCoordinator::startTask(asio::awaitable<void> body,
                                                               const char* name) {
  return SessionTask::start(context_.mainExecutor, std::move(body), name);
}

asio::awaitable<DisplayLayout> HostSessionCoordinator::currentDisplayLayout() {
  auto provider = services_.displayLayoutProvider;
  std::function<DisplayLayout()> query = [provider] { return provider->currentDisplayLayout(); };
  co_return co_await invokeOn<DisplayLayout>(context_.engineExecutor, std::move(query));
}

asio::awaitable<void> HostSessionCoordinator::onEngines(std::function<void()> work) {
  co_await invokeOn<void>(context_.engineExecutor, std::move(work));
}

asio::awaitable<void> HostSessionCoordinator::stopEngines() {
  auto capture = services_.captureEngine;
  auto encoder = services_.encoderPipeline;
  std::function<void()> stopCapture = [capture] { capture->stopCapture(); };
  co_await onEngines(std::move(stopCapture));
  std::function<void()> stopEncoding = [encoder] { encoder->stopEncoding(); };
  co_await onEngines(std::move(stopEncoding));
}

asio::awaitable<void> HostSessionCoordinator::configureEncoder(DisplayDescriptor display,
                                                               StreamQualityPreset preset) {
  auto encoder = services_.encoderPipeline;
  const EncodedFrameCodec codec = negotiatedCodec();
  const StreamDynamicRange range = negotiatedDynamicRange();
  std::function<void()> work = [encoder, display, preset, codec, range] {
    encoder->configure(display, preset, codec, range);
  };
  co_await onEngines(std::move(work));
}

asio::awaitable<void> HostSessionCoordinator::startEncoder() {
  auto encoder = services_.encoderPipeline;
  std::function<void()> work = [encoder] { encoder->startEncoding(); };
  co_await onEngines(std::move(work));
}

asio::awaitable<void> HostSessionCoordinator::startCapture(std::string displayID,
                                                           StreamQualityPreset preset) {
  auto capture = services_.captureEngine;
  const bool highResolution = captureAllowsHighResolution();
  const StreamDynamicRange range = captureDynamicRange();
  std::function<void()> work = [capture, displayID, preset, highResolution, range] {
    capture->startCapture(displayID, preset, highResolution, range);
  };
  co_await onEngines(std::move(work));
}

HostCapabilityFlags HostSessionCoordinator::hostCapabilityFlags() {
  static const HostCapabilityFlags flags = [] {
    HostCapabilityFlags f = HostCapabilityFlags::supportsH264;
    f.insert(HostCapabilityFlags::supportsMultiDisplay);
    f.insert(HostCapabilityFlags::supportsMacClient);
    f.insert(HostCapabilityFlags::supportsAudioLater);
    f.insert(HostCapabilityFlags::supportsVideoFragmentation);
    // HDR10 needs a platform path this host does not have; hardware HEVC alone adds HEVC.
    if (VideoEncoderCapabilities::supportsHardwareHEVCEncode())
      f.insert(HostCapabilityFlags::supportsHEVC);
    return f;
  }();
  return flags;
}

HostCapabilityFlags HostSessionCoordinator::assumedClientCapabilityFlags() {
  HostCapabilityFlags f = HostCapabilityFlags::supportsH264;
  f.insert(HostCapabilityFlags::supportsHEVC);
  f.insert(HostCapabilityFlags::supportsMultiDisplay);
  f.insert(HostCapabilityFlags::supportsAudioLater);
  return f;
}

StreamDynamicRange HostSessionCoordinator::negotiatedDynamicRange() const {
  if (requestedDynamicRange_ != StreamDynamicRange::hdr10) return StreamDynamicRange::sdr;
  const auto negotiated = CapabilityNegotiator::negotiate(
      hostCapabilityFlags(),
      advertisedClientCapabilities_.value_or(assumedClientCapabilityFlags()));
  return negotiated && negotiated->supportsHDR10 ? StreamDynamicRange::hdr10
                                                 : StreamDynamicRange::sdr;
}

bool HostSessionCoordinator::captureAllowsHighResolution() const {
  return services_.encoderPipeline->encoderDiagnostics().configuredCodec == EncodedFrameCodec::hevc;
}

StreamDynamicRange HostSessionCoordinator::captureDynamicRange() const {
  return captureAllowsHighResolution() ? negotiatedDynamicRange() : StreamDynamicRange::sdr;
}

StreamQualityPreset HostSessionCoordinator::currentQualityPreset() const {
  return services_.captureEngine->diagnostics().qualityPreset.value_or(
      services_.performanceStateController->profile().effectivePreset);
}

EncodedFrameCodec HostSessionCoordinator::negotiatedCodec() const {
  const auto negotiated = CapabilityNegotiator::negotiate(
      hostCapabilityFlags(),
      advertisedClientCapabilities_.value_or(assumedClientCapabilityFlags()));
  return negotiated && negotiated->videoCodec == VideoCodec::hevc ? EncodedFrameCodec::hevc
                                                                  : EncodedFrameCodec::h264;
}

asio::awaitable<void> HostSessionCoordinator::publishHostStatusUpdate() {
  const auto sessionID = activeSessionID_.get();
  if (!sessionID) co_return;
  std::string failure;
  try {
    const DisplayLayout layout = co_await currentDisplayLayout();
    auto& manager = *services_.webRTCSessionManager;
    const HostStatusMessage status =
        makeHostStatus(layout, *sessionID, manager.connectionState(), std::nullopt);
    manager.sendDataMessage(DataChannelEnvelope::hostStatus(status));
    co_return;
  } catch (const std::exception& e) {
    failure = describe(e);
  }
  logger_.info("Host status update deferred: %s", failure.c_str());
}

asio::awaitable<void> HostSessionCoordinator::startSession() {
  const SessionPhase current = phase_.get();
  if (current != SessionPhase::idle && current != SessionPhase::error) co_return;
  if (current == SessionPhase::error) co_await stopSession();

  errorMessage_.set(std::nullopt);
  setPhase(SessionPhase::advertising);
  hasPublishedInitialSessionState_ = false;
  services_.signalingService->setLocalPeer(hostSignalingPeer());
  listenForSignalingMessages();

  auto signaling = services_.signalingService;
  std::uint16_t port = 0;
  std::string failure;
  try {
    std::function<std::uint16_t()> listen = [signaling] {
      return signaling->startListening(kSignalingPort);
    };
    port = co_await invokeOn<std::uint16_t>(context_.engineExecutor, std::move(listen));
  } catch (const std::exception& e) {
    failure = describe(e);
  }
  if (!failure.empty()) {
    setPhase(SessionPhase::error);
    errorMessage_.set(failure);
    logger_.error("Failed to start session: %s", failure.c_str());
    co_return;
  }
  logger_.info("Signaling listener on port %hu", port);

  const std::string fingerprint = services_.hostIdentity.publicKeyFingerprint;
  if (signaling->supportsTLSListening() && !fingerprint.empty()) {
    std::string tlsFailure;
    std::uint16_t tlsPort = 0;
    try {
      std::function<std::uint16_t()> listen = [signaling, fingerprint] {
        return signaling->startTLSListening(fingerprint, kTLSSignalingPort);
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
  setPhase(SessionPhase::awaitingClient);
  appendEvent(EventSeverity::info, "Session",
              "Host listening for connections on port " + std::to_string(port));
}

void HostSessionCoordinator::listenForSignalingMessages() {
  auto stream = services_.signalingService->receiveMessages();
  bridgeEventTask_ =
      startTask(receiveLoop(weak_from_this(), std::move(stream)), "signaling receive loop");
}

asio::awaitable<void> HostSessionCoordinator::receiveLoop(
    std::weak_ptr<HostSessionCoordinator> weak, SignalingMessageStream stream) {
  auto self = weak.lock();
  if (!self) co_return;
  for (;;) {
    auto item = co_await stream.next();
    if (!item) co_return;
    if (co_await isTaskCancelled()) co_return;
    if (item->error) {
      self->logger_.error("Signaling receive ended: %s", item->error->c_str());
      co_return;
    }
    if (!item->message) continue;
    co_await self->handleSignalingMessage(*item->message, item->connectionID);
  }
}

asio::awaitable<void> HostSessionCoordinator::handleSignalingMessage(
    const VersionedSignalingMessage& message, std::uint64_t connectionID) {
  const SignalingEnvelope& envelope = message.envelope;
  if (const auto* offer = envelope.event.get<SessionOfferMessage>()) {
    if (envelope.sender.role != QuellbrookRole::client) {
      logger_.error("Rejected offer from non-client signaling role");
      co_return;
    }
    const auto activeSession = activeSessionID_.get();
    if (!activeSession) {
      setPhase(SessionPhase::signalingConnected);
      connectedClientName_.set(envelope.sender.displayName);
      co_await handleClientOffer(*offer, envelope.sender, connectionID);
    } else if (isActiveClient(envelope.sender)) {
      co_await handleClientOffer(*offer, envelope.sender, connectionID);
    } else {
      co_await rejectAdditionalClient(offer->sessionID, *activeSession, envelope.sender,
                                      connectionID);
    }
    co_return;
  }
  if (const auto* candidate = envelope.event.get<ICECandidateMessage>()) {
    const auto activeSession = activeSessionID_.get();
    if (activeSession && *activeSession == candidate->sessionID) {
      std::string failure;
      try {
        co_await services_.webRTCSessionManager->addRemoteCandidate(*candidate);
      } catch (const std::exception& e) {
        failure = describe(e);
      }
      if (!failure.empty()) logger_.error("Failed to add ICE candidate: %s", failure.c_str());
    } else {
      logger_.debug("Ignoring ICE candidate for inactive session %s",
                    candidate->sessionID.toString().c_str());
    }
    co_return;
  }
  logger_.info("Ignoring signaling event: %s", std::string(rawValue(envelope.kind())).c_str());
}

asio::awaitable<void> HostSessionCoordinator::stopSession() {
  connectionDebugger_->mark("stopSession (host-initiated)");
  cancelAndClear(disconnectGraceTask_);
  cancelAndClear(clientActivityObserverTask_);
  cancelAndClear(livenessWatchdogTask_);
  cancelAndClear(captureStateObserverTask_);

  std::vector<std::shared_ptr<SessionTask>> kept;
  for (auto* field : {&bridgeEventTask_, &connectionObserverTask_, &dataChannelObserverTask_,
                      &displayLayoutObserverTask_, &pendingDisplayLayoutChangeTask_}) {
    if (*field) kept.push_back(*field);
    cancelAndClear(*field);
  }
  cancelAndClear(initialDataChannelRetryTask_);
  cancelAndClear(adaptiveStreamingTask_);
  cancelAndClear(lockStateObserver_);

  services_.signalingService->stopListening();
  services_.signalingService->disconnect();
  services_.inputCommandRouter->stopListening();
  services_.streamingCoordinator->stopCoordinating();

  for (auto& task : kept) co_await task->completion();

  co_await services_.webRTCSessionManager->closeSession();
  services_.webRTCSessionManager->configureControlChannelGuard(nullptr);

  co_await stopMedia();

  activeSessionID_.set(std::nullopt);
  activeClientID_.reset();
  activeClientFingerprint_.clear();
  activeSignalingConnectionID_.reset();
  connectedClientName_.set(std::nullopt);
  latestObservedLayout_.reset();
  activeStreamDisplayRestartKey_.reset();
  isApplyingPerformanceProfile_ = false;
  needsPerformanceProfileReapply_ = false;
  requestedDynamicRange_ = StreamDynamicRange::sdr;
  hasPublishedInitialSessionState_ = false;
  hasSentInitialDataChannelState_ = false;

  setPhase(SessionPhase::idle);
  appendEvent(EventSeverity::info, "Session", "Session stopped");
}

asio::awaitable<void> HostSessionCoordinator::stopMedia() {
  auto capture = services_.captureEngine;
  std::function<void()> stopCapture = [capture] { capture->stopCapture(); };
  co_await onEngines(std::move(stopCapture));
  capture->setAudioReceiver(nullptr);
  if (audioPipeline_) co_await audioPipeline_->deactivate();
  co_await stopAllSecondaryStreamers();
  auto encoder = services_.encoderPipeline;
  std::function<void()> stopEncoding = [encoder] { encoder->stopEncoding(); };
  co_await onEngines(std::move(stopEncoding));
}

asio::awaitable<void> HostSessionCoordinator::stopAllSecondaryStreamers() {
  for (auto& [id, streamer] : secondaryStreamers_) {
    if (streamer.stop) co_await onEngines(streamer.stop);
  }
  secondaryStreamers_.clear();
}

asio::awaitable<void> HostSessionCoordinator::handleSetActiveDisplays(SetActiveDisplaysMessage) {
  // Extra display streams are not built on this host yet; the primary stream is unaffected.
  logger_.info("Extra display streams are not available; request ignored");
  co_return;
}

}  // namespace norvane
