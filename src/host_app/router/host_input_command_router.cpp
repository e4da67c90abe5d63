#include "host_app/router/host_input_command_router.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "crypto/crypto.h"
#include "json/base64.h"

namespace norvane {

// One arming's listening loop: the stream it reads (subscribed when armed, then touched only on
// the router's strand) and whether stopListening asked it to end.
struct HostInputCommandRouter::ListenTask {
  std::atomic<bool> cancelled{false};
  EventStream<ReceivedDataMessage> stream;
};

std::shared_ptr<HostInputCommandRouter> HostInputCommandRouter::create(
    std::shared_ptr<InputInjectionServiceProtocol> inputService,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, ModeProvider modeProvider,
    Environment environment) {
  return std::shared_ptr<HostInputCommandRouter>(new HostInputCommandRouter(
      std::move(inputService), std::move(webRTCSessionManager), std::move(eventLogStore),
      std::move(modeProvider), std::move(environment)));
}

HostInputCommandRouter::HostInputCommandRouter(
    std::shared_ptr<InputInjectionServiceProtocol> inputService,
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, ModeProvider modeProvider,
    Environment environment)
    : webRTCSessionManager_(std::move(webRTCSessionManager)),
      eventLogStore_(std::move(eventLogStore)),
      modeProvider_(std::move(modeProvider)),
      environment_(std::move(environment)),
      strand_(asio::make_strand(environment_.executor)),
      injections_(InputInjectionQueue::create(
          std::move(inputService), environment_.injectionExecutor ? environment_.injectionExecutor
                                                                  : environment_.executor)) {}

HostInputCommandRouter::~HostInputCommandRouter() {
  // A running loop holds the router, so only a loop that never started (or ended) is left here.
  if (authTimeoutCancelled_) *authTimeoutCancelled_ = true;
  authTimeoutTask_.cancel();
}

void HostInputCommandRouter::startListening(const Uuid& sessionID,
                                            std::optional<std::string> expectedSessionTokenHex) {
  {
    std::lock_guard lock(lock_);
    _activeSessionID = sessionID;
    _isEnabled = true;
    _commandsProcessed = 0;
    _commandsRejected = 0;
    _lastQualityAdjustAt.reset();
    _lastDisplaySwitchAt.reset();
    _lastFileTransferOfferAt.reset();
    _expectedSessionTokenHex = std::move(expectedSessionTokenHex);
    _controlChannelAuthenticated = false;
    _lastAcceptedAuthCounter = 0;
    _unlockAttempts = 0;
    _lastUnlockAttemptAt.reset();
  }
  {
    std::lock_guard tasks(tasksMutex_);
    // Watchdog: reports a channel still unauthenticated after the delay, once per arming.
    if (authTimeoutCancelled_) *authTimeoutCancelled_ = true;
    authTimeoutTask_.cancel();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    authTimeoutCancelled_ = cancelled;
    if (environment_.timers) {
      authTimeoutTask_ = environment_.timers->schedule(kAuthenticationWatchdogDelay, strand_,
                                                       [weak = weak_from_this(), cancelled] {
                                                         if (auto self = weak.lock())
                                                           self->watchdogFired(cancelled);
                                                       });
    }

    if (auto previous = std::exchange(listenTask_, nullptr)) {
      previous->cancelled = true;
      asio::post(strand_, [previous] { previous->stream.cancel(); });
    }
    // Subscribed before returning: the transport does not replay, and a client may send its
    // handshake as soon as the caller opens the data listener.
    listenTask_ = std::make_shared<ListenTask>();
    listenTask_->stream = webRTCSessionManager_->receiveDataMessages();
    asio::co_spawn(strand_, listen(weak_from_this(), listenTask_), asio::detached);
  }
  const std::string id = sessionID.toString();
  logger_.info("Input router started for session %s", id.c_str());
  appendEvent(EventSeverity::info, "Input", "Input router started for session " + id);
}

void HostInputCommandRouter::stopListening() {
  {
    std::lock_guard tasks(tasksMutex_);
    if (authTimeoutCancelled_) *authTimeoutCancelled_ = true;
    authTimeoutTask_.cancel();
    if (auto previous = std::exchange(listenTask_, nullptr)) {
      previous->cancelled = true;
      asio::post(strand_, [previous] { previous->stream.cancel(); });
    }
  }
  std::uint64_t processed = 0;
  std::uint64_t rejected = 0;
  {
    std::lock_guard lock(lock_);
    processed = _commandsProcessed;
    rejected = _commandsRejected;
    _activeSessionID.reset();
    _isEnabled = false;
    _expectedSessionTokenHex.reset();
    _controlChannelAuthenticated = false;
    _lastAcceptedAuthCounter = 0;
    _unlockAttempts = 0;
    _lastUnlockAttemptAt.reset();
  }
  injections_->discardPending();
  injections_->releaseHeldPointerButton();
  if (auto ended = callback(&Callbacks::onSessionEnded)) ended();
  logger_.info("Input router stopped (processed: %llu, rejected: %llu)",
               static_cast<unsigned long long>(processed),
               static_cast<unsigned long long>(rejected));
  appendEvent(EventSeverity::info, "Input",
              "Input router stopped \u2014 " + std::to_string(processed) + " processed, " +
                  std::to_string(rejected) + " rejected");
}

asio::awaitable<void> HostInputCommandRouter::listen(std::weak_ptr<HostInputCommandRouter> weak,
                                                     std::shared_ptr<ListenTask> task) {
  auto self = weak.lock();
  if (!self) co_return;
  while (!task->cancelled) {
    std::optional<ReceivedDataMessage> message;
    try {
      message = co_await task->stream.next();
    } catch (const std::system_error&) {
      break;
    }
    if (!message || task->cancelled) break;
    co_await self->dispatch(*message);
  }
  task->stream.cancel();
}

void HostInputCommandRouter::watchdogFired(const std::shared_ptr<std::atomic<bool>>& cancelled) {
  if (*cancelled) return;
  {
    std::lock_guard lock(lock_);
    if (_controlChannelAuthenticated) return;
  }
  logger_.error("Control channel not authenticated 30 s after session start");
  appendEvent(EventSeverity::warning, "Trust",
              "Control channel not authenticated 30 s after session start \u2014 possible protocol "
              "mismatch or "
              "unauthenticated client");
}

void HostInputCommandRouter::appendEvent(EventSeverity severity, const std::string& category,
                                         const std::string& message) {
  if (eventLogStore_) eventLogStore_->append(EventLogItem::make(severity, category, message));
}

void HostInputCommandRouter::rejectCommand(const std::string& reason) {
  {
    std::lock_guard lock(lock_);
    ++_commandsRejected;
  }
  logger_.debug("Input rejected: %s", reason.c_str());
}

asio::awaitable<void> HostInputCommandRouter::dispatch(ReceivedDataMessage& message) {
  DataChannelEnvelope& envelope = message.envelope;
  using K = DataChannelMessageKind;
  // A handler's failure is its own: nothing a client sends may end the loop.
  try {
    switch (envelope.kind) {
      case K::controlAuth:
        co_await handleControlAuthEnvelope(message);
        break;
      case K::inputCommand:
        handleInputEnvelope(envelope);
        break;
      case K::ping:
        handlePing(message);
        break;
      case K::displaySwitch:
        co_await handleDisplaySwitchEnvelope(envelope);
        break;
      case K::chatMessage:
        handleChatEnvelope(envelope);
        break;
      case K::fileTransfer:
        co_await handleFileTransferEnvelope(envelope);
        break;
      case K::qualityAdjust:
        handleQualityAdjustEnvelope(envelope);
        break;
      case K::setActiveDisplays:
        co_await handleSetActiveDisplaysEnvelope(envelope);
        break;
      case K::requestKeyframe:
        handleKeyframeRequestEnvelope(envelope);
        break;
      case K::unlockPassword:
        co_await handleUnlockPasswordEnvelope(envelope);
        break;
      case K::clipboardSync:
        handleClipboardSyncEnvelope(envelope);
        break;
      case K::clipboardRequest:
        handleClipboardRequestEnvelope(envelope);
        break;
      case K::terminalOpen:
        handleTerminalOpenEnvelope(envelope);
        break;
      case K::terminalInput:
        handleTerminalInputEnvelope(envelope);
        break;
      case K::terminalResize:
        handleTerminalResizeEnvelope(envelope);
        break;
      case K::terminalClose:
        handleTerminalCloseEnvelope(envelope);
        break;
      // Host-to-client kinds and the kinds the host does not use: no effect at all.
      case K::pong:
      case K::hostStatus:
      case K::displayLayout:
      case K::displayConfigurationChanged:
      case K::cursorState:
      case K::error:
      case K::audioFrame:
      case K::terminalOutput:
        break;
    }
  } catch (const std::exception& e) {
    logger_.error("Control message handler failed: %s", e.what());
  }
}

bool HostInputCommandRouter::isFresh(const DataChannelEnvelope& envelope) const {
  return envelope.hasAcceptableTimestamp(environment_.now());
}

std::optional<Bytes> HostInputCommandRouter::bytesFromHex(std::string_view hex) {
  return hexDecode(hex);
}

asio::awaitable<void> HostInputCommandRouter::handleControlAuthEnvelope(
    const ReceivedDataMessage& message) {
  const DataChannelEnvelope& envelope = message.envelope;
  if (!isFresh(envelope)) co_return;
  ControlChannelAuthMessage auth;
  try {
    auth = envelope.decodeControlAuth();
  } catch (const json::DecodingError&) {
    co_return;
  }
  std::optional<Uuid> activeSessionID;
  std::optional<std::string> expectedTokenHex;
  {
    std::lock_guard lock(lock_);
    activeSessionID = _activeSessionID;
    expectedTokenHex = _expectedSessionTokenHex;
  }
  const auto handshakeSucceeds = [&] {
    if (!activeSessionID || auth.sessionID != *activeSessionID || !expectedTokenHex) return false;
    const auto expected = bytesFromHex(*expectedTokenHex);
    const auto presented = bytesFromHex(auth.sessionToken);
    // An empty expected token would let an empty presented one through: it counts as none.
    if (!expected || expected->empty() || !presented || expected->size() != presented->size())
      return false;
    return crypto::constantTimeEquals(*expected, *presented);
  };
  if (!handshakeSucceeds()) {
    appendEvent(EventSeverity::warning, "Trust", "Rejected invalid control-channel auth handshake");
    co_return;
  }
  {
    std::lock_guard lock(lock_);
    _controlChannelAuthenticated = true;
    _lastAcceptedAuthCounter = 0;
  }
  // Media waits for this: only the connection that proved the token is promoted.
  if (!webRTCSessionManager_->promoteConnection(message.connectionGeneration)) {
    logger_.debug("Connection %llu not promoted (gone or without generations)",
                  static_cast<unsigned long long>(message.connectionGeneration));
  }
  appendEvent(EventSeverity::info, "Trust", "Control channel authentication established");
}

bool HostInputCommandRouter::validateControlEnvelopeAuth(const DataChannelEnvelope& envelope) {
  bool authenticated = false;
  std::optional<std::string> tokenHex;
  std::uint64_t last = 0;
  {
    std::lock_guard lock(lock_);
    authenticated = _controlChannelAuthenticated;
    tokenHex = _expectedSessionTokenHex;
    last = _lastAcceptedAuthCounter;
  }
  if (!authenticated || !tokenHex) return false;
  if (!envelope.hasValidAuthentication(*tokenHex)) return false;
  if (!envelope.authCounter) return false;
  const std::uint64_t counter = *envelope.authCounter;
  if (counter <= last || counter - last > DataChannelEnvelope::maxCounterGap) return false;
  std::lock_guard lock(lock_);
  // Compare and set: a counter is never accepted twice nor the mark lowered.
  if (_lastAcceptedAuthCounter >= counter) return false;
  _lastAcceptedAuthCounter = counter;
  return true;
}

void HostInputCommandRouter::handlePing(const ReceivedDataMessage& message) {
  PingMessage ping;
  try {
    ping = message.envelope.decodePing();
  } catch (const json::DecodingError&) {
    return;
  }
  // Only the authenticated connection speaks for the client's stream; anyone may ping, though
  // (clients ping before they authenticate), and gets its pong on its own connection.
  if (ping.lossPermille &&
      webRTCSessionManager_->isAuthenticatedConnection(message.connectionGeneration)) {
    webRTCSessionManager_->recordClientLossReport(*ping.lossPermille);
  }
  try {
    webRTCSessionManager_->sendReply(
        DataChannelEnvelope::pong(PongMessage{ping.id, ping.sentAt, environment_.now()}),
        message.connectionGeneration);
  } catch (const std::exception&) {
    // A lost pong is the client's to notice.
  }
}

std::uint64_t HostInputCommandRouter::commandsProcessed() const {
  std::lock_guard lock(lock_);
  return _commandsProcessed;
}

std::uint64_t HostInputCommandRouter::commandsRejected() const {
  std::lock_guard lock(lock_);
  return _commandsRejected;
}

bool HostInputCommandRouter::isControlChannelAuthenticated() const {
  std::lock_guard lock(lock_);
  return _controlChannelAuthenticated;
}

std::uint64_t HostInputCommandRouter::lastAcceptedAuthCounter() const {
  std::lock_guard lock(lock_);
  return _lastAcceptedAuthCounter;
}

void HostInputCommandRouter::setLockStateProvider(std::function<HostLockState()> provider) {
  setCallback(&Callbacks::lockStateProvider, std::move(provider));
}
void HostInputCommandRouter::setRemoteUnlockEnabled(std::function<bool()> provider) {
  setCallback(&Callbacks::remoteUnlockEnabled, std::move(provider));
}
void HostInputCommandRouter::setOnQualityAdjust(std::function<void(StreamQualityPreset)> hook) {
  setCallback(&Callbacks::onQualityAdjust, std::move(hook));
}
void HostInputCommandRouter::setOnSetActiveDisplays(AsyncCallback<SetActiveDisplaysMessage> hook) {
  setCallback(&Callbacks::onSetActiveDisplays, std::move(hook));
}
void HostInputCommandRouter::setOnFileTransferMessage(AsyncCallback<FileTransferMessage> hook) {
  setCallback(&Callbacks::onFileTransferMessage, std::move(hook));
}
void HostInputCommandRouter::setOnDisplaySwitchRequest(
    AsyncCallback<DisplaySwitchRequestMessage> hook) {
  setCallback(&Callbacks::onDisplaySwitchRequest, std::move(hook));
}
void HostInputCommandRouter::setOnKeyframeRequest(std::function<void()> hook) {
  setCallback(&Callbacks::onKeyframeRequest, std::move(hook));
}
void HostInputCommandRouter::setOnUnlockPassword(
    std::function<asio::awaitable<void>(const std::string&)> hook) {
  setCallback(&Callbacks::onUnlockPassword, std::move(hook));
}
void HostInputCommandRouter::setOnClipboardSync(std::function<void(const std::string&)> hook) {
  setCallback(&Callbacks::onClipboardSync, std::move(hook));
}
void HostInputCommandRouter::setOnClipboardRequest(std::function<void()> hook) {
  setCallback(&Callbacks::onClipboardRequest, std::move(hook));
}
void HostInputCommandRouter::setOnTerminalOpen(
    std::function<void(const TerminalOpenMessage&)> hook) {
  setCallback(&Callbacks::onTerminalOpen, std::move(hook));
}
void HostInputCommandRouter::setOnTerminalInput(
    std::function<void(const TerminalInputMessage&)> hook) {
  setCallback(&Callbacks::onTerminalInput, std::move(hook));
}
void HostInputCommandRouter::setOnTerminalResize(
    std::function<void(const TerminalResizeMessage&)> hook) {
  setCallback(&Callbacks::onTerminalResize, std::move(hook));
}
void HostInputCommandRouter::setOnTerminalClose(
    std::function<void(const TerminalCloseMessage&)> hook) {
  setCallback(&Callbacks::onTerminalClose, std::move(hook));
}
void HostInputCommandRouter::setOnSessionEnded(std::function<void()> hook) {
  setCallback(&Callbacks::onSessionEnded, std::move(hook));
}

}  // namespace norvane
