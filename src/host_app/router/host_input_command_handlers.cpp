// The per-kind handlers of the control-channel router and the remote-unlock gate.

#include <string.h>

#include "host_app/router/host_input_command_router.h"
#include "input_control/input_command_validation.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

namespace {

Uuid fileTransferSessionID(const FileTransferMessage& message) {
  return std::visit([](const auto& record) { return record.sessionID; }, message.payload);
}

// An empty vector's data() may be null, which explicit_bzero must not be given.
template <class Buffer>
void wipe(Buffer& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

std::optional<InputRouterRejection> HostInputCommandRouter::routed(const Uuid& sessionID) const {
  std::optional<Uuid> active;
  bool enabled = false;
  {
    std::lock_guard lock(lock_);
    active = _activeSessionID;
    enabled = _isEnabled;
  }
  return InputCommandValidation::validateRouting(sessionID, active, enabled,
                                                 webRTCSessionManager_->connectionState());
}

bool HostInputCommandRouter::isSameSession(const Uuid& sessionID) const {
  std::lock_guard lock(lock_);
  return _activeSessionID && *_activeSessionID == sessionID;
}

bool HostInputCommandRouter::isLocked() const {
  const auto provider = callback(&Callbacks::lockStateProvider);
  return provider && provider() == HostLockState::lockedOrLoginWindow;
}

bool HostInputCommandRouter::isViewOnly() const {
  return modeProvider_ && modeProvider_() == SessionControlMode::viewOnly;
}

bool HostInputCommandRouter::allowBySpacing(std::optional<Date> HostInputCommandRouter::*field,
                                            double spacingSeconds) {
  const Date now = environment_.now();
  std::lock_guard lock(lock_);
  std::optional<Date>& last = this->*field;
  if (last && now.secondsSince(*last) < spacingSeconds) return false;
  last = now;
  return true;
}

void HostInputCommandRouter::handleInputEnvelope(const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope)) return rejectCommand("Timestamp out of acceptable window");
  if (!validateControlEnvelopeAuth(envelope))
    return rejectCommand("Control channel authentication required");
  if (isLocked()) return rejectCommand("Mac is locked: lockedOrLoginWindow");
  InputCommandMessage message;
  try {
    message = envelope.decodeInputCommand();
  } catch (const json::DecodingError& e) {
    return rejectCommand("Decode failed: " + e.summary());
  }
  if (auto rejection = routed(message.sessionID)) return rejectCommand(rejection->description());
  if (isViewOnly()) {
    rejectCommand("Remote input blocked by view-only mode");
    appendEvent(EventSeverity::info, "SessionMode",
                "Remote input blocked while host was in view-only mode");
    return;
  }
  if (auto rejection = InputCommandValidation::validateContent(message.command)) {
    return rejectCommand(rejection->description());
  }
  // Typing may take long: the loop goes on to the next envelope while the injector works.
  const auto onFailure = [weak = weak_from_this()](const std::string& reason) {
    if (auto self = weak.lock()) self->injectionFailed(reason);
  };
  if (injections_->submit(std::move(message.command), onFailure) ==
      InputInjectionQueue::Admission::full) {
    return injectionFailed("Input queue full (" +
                           std::to_string(InputInjectionQueue::kMaxQueuedCommands) +
                           " commands waiting)");
  }
  std::lock_guard lock(lock_);
  ++_commandsProcessed;
}

void HostInputCommandRouter::injectionFailed(const std::string& reason) {
  rejectCommand("Injection failed: " + reason);
  logger_.error("Input injection failed: %s", reason.c_str());
}

asio::awaitable<void> HostInputCommandRouter::handleDisplaySwitchEnvelope(
    const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope))
    co_return rejectCommand("Display switch timestamp out of acceptable window");
  if (!validateControlEnvelopeAuth(envelope))
    co_return rejectCommand("Display switch authentication required");
  if (isLocked()) co_return rejectCommand("Mac is locked: lockedOrLoginWindow");
  DisplaySwitchRequestMessage message;
  try {
    message = envelope.decodeDisplaySwitchRequest();
  } catch (const json::DecodingError&) {
    co_return rejectCommand("Display switch decode failed");
  }
  if (auto rejection = routed(message.sessionID)) {
    co_return rejectCommand("Display switch rejected: " + rejection->description());
  }
  if (!allowBySpacing(&HostInputCommandRouter::_lastDisplaySwitchAt,
                      kDisplaySwitchSpacingSeconds)) {
    co_return rejectCommand("Display switch rate-limited");
  }
  auto hook = callback(&Callbacks::onDisplaySwitchRequest);
  if (!hook) co_return rejectCommand("Display switch handler unavailable");
  co_await hook(std::move(message));
}

asio::awaitable<void> HostInputCommandRouter::handleFileTransferEnvelope(
    const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope))
    co_return rejectCommand("File transfer timestamp out of acceptable window");
  if (!validateControlEnvelopeAuth(envelope))
    co_return rejectCommand("File transfer authentication required");
  std::optional<FileTransferMessage> message;
  try {
    message = envelope.decodeFileTransfer();
  } catch (const json::DecodingError&) {
    co_return rejectCommand("File transfer decode failed");
  }
  if (auto rejection = routed(fileTransferSessionID(*message))) {
    co_return rejectCommand("File transfer rejected: " + rejection->description());
  }
  if (message->kind() == FileTransferMessageKind::offer &&
      !allowBySpacing(&HostInputCommandRouter::_lastFileTransferOfferAt,
                      kFileTransferOfferSpacingSeconds)) {
    co_return rejectCommand("File transfer offer rate-limited");
  }
  auto hook = callback(&Callbacks::onFileTransferMessage);
  if (!hook) co_return rejectCommand("File transfer handler unavailable");
  co_await hook(std::move(*message));
}

void HostInputCommandRouter::handleTerminalOpenEnvelope(const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope)) return rejectCommand("Terminal open timestamp out of acceptable window");
  if (!validateControlEnvelopeAuth(envelope))
    return rejectCommand("Terminal open authentication required");
  TerminalOpenMessage message;
  try {
    message = envelope.decodeTerminalOpen();
  } catch (const json::DecodingError&) {
    return rejectCommand("Terminal open decode failed");
  }
  if (auto rejection = routed(message.sessionID))
    return rejectCommand("Terminal open rejected: " + rejection->description());
  // A terminal is full control of the host: a client that may only watch gets none.
  if (isViewOnly()) return rejectCommand("Terminal open blocked by view-only mode");
  if (auto hook = callback(&Callbacks::onTerminalOpen)) hook(message);
}

void HostInputCommandRouter::handleTerminalInputEnvelope(const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope) || !validateControlEnvelopeAuth(envelope)) return;
  TerminalInputMessage message;
  try {
    message = envelope.decodeTerminalInput();
  } catch (const json::DecodingError&) {
    return;
  }
  if (!isSameSession(message.sessionID)) return;
  if (message.data.empty() ||
      std::int64_t(message.data.size()) > TerminalInputMessage::maxChunkBytes)
    return;
  if (isViewOnly()) return;  // as for terminal open
  if (auto hook = callback(&Callbacks::onTerminalInput)) hook(message);
}

void HostInputCommandRouter::handleTerminalResizeEnvelope(const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope) || !validateControlEnvelopeAuth(envelope)) return;
  TerminalResizeMessage message;
  try {
    message = envelope.decodeTerminalResize();
  } catch (const json::DecodingError&) {
    return;
  }
  if (!isSameSession(message.sessionID)) return;
  if (auto hook = callback(&Callbacks::onTerminalResize)) hook(message);
}

void HostInputCommandRouter::handleTerminalCloseEnvelope(const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope) || !validateControlEnvelopeAuth(envelope)) return;
  TerminalCloseMessage message;
  try {
    message = envelope.decodeTerminalClose();
  } catch (const json::DecodingError&) {
    return;
  }
  if (!isSameSession(message.sessionID)) return;
  if (auto hook = callback(&Callbacks::onTerminalClose)) hook(message);
}

void HostInputCommandRouter::handleClipboardSyncEnvelope(const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope) || !validateControlEnvelopeAuth(envelope)) return;
  std::optional<ClipboardSyncMessage> message;
  try {
    message = envelope.decodeClipboardSync();
  } catch (const json::DecodingError&) {
    return;
  }
  if (message->source() != "client" || message->text().empty()) return;
  if (auto hook = callback(&Callbacks::onClipboardSync)) hook(message->text());
}

void HostInputCommandRouter::handleClipboardRequestEnvelope(const DataChannelEnvelope& envelope) {
  if (!isFresh(envelope) || !validateControlEnvelopeAuth(envelope)) return;
  try {
    (void)envelope.decodeClipboardRequest();
  } catch (const json::DecodingError&) {
    return;
  }
  if (auto hook = callback(&Callbacks::onClipboardRequest)) hook();
}

void HostInputCommandRouter::handleChatEnvelope(const DataChannelEnvelope& envelope) {
  if (!validateControlEnvelopeAuth(envelope)) return;
  SessionChatMessage message;
  try {
    message = envelope.decodeChatMessage();
  } catch (const json::DecodingError&) {
    return;
  }
  // The text itself is neither logged nor passed on.
  const std::size_t characters = unicode::graphemeBoundaries(message.text).size() - 1;
  appendEvent(EventSeverity::info, "Chat",
              "Chat message received from " + message.senderDisplayName + " (" +
                  std::to_string(characters) + " chars)");
}

void HostInputCommandRouter::handleQualityAdjustEnvelope(const DataChannelEnvelope& envelope) {
  if (!validateControlEnvelopeAuth(envelope)) return;
  QualityAdjustMessage message;
  try {
    message = envelope.decodeQualityAdjust();
  } catch (const json::DecodingError&) {
    return;
  }
  if (!allowBySpacing(&HostInputCommandRouter::_lastQualityAdjustAt,
                      kQualityAdjustSpacingSeconds)) {
    appendEvent(EventSeverity::warning, "Quality",
                "Rejected quality adjust request due to rate limit");
    return;
  }
  const std::string preset(rawValue(message.requestedPreset));
  logger_.info("Quality adjust request: %s (reason: %s)", preset.c_str(), message.reason.c_str());
  appendEvent(EventSeverity::info, "Quality",
              "Client requested quality preset: " + preset + " (" + message.reason + ")");
  if (auto hook = callback(&Callbacks::onQualityAdjust)) hook(message.requestedPreset);
}

asio::awaitable<void> HostInputCommandRouter::handleSetActiveDisplaysEnvelope(
    const DataChannelEnvelope& envelope) {
  if (!validateControlEnvelopeAuth(envelope)) co_return;
  SetActiveDisplaysMessage message;
  try {
    message = envelope.decodeSetActiveDisplays();
  } catch (const json::DecodingError&) {
    co_return;
  }
  if (auto hook = callback(&Callbacks::onSetActiveDisplays)) co_await hook(std::move(message));
}

void HostInputCommandRouter::handleKeyframeRequestEnvelope(const DataChannelEnvelope& envelope) {
  if (!validateControlEnvelopeAuth(envelope)) return;
  logger_.info("Client requested keyframe \u2014 forcing IDR frame");
  if (auto hook = callback(&Callbacks::onKeyframeRequest)) hook();
}

std::int64_t HostInputCommandRouter::countUnlockAttempt() {
  const Date now = environment_.now();
  std::lock_guard lock(lock_);
  if (_lastUnlockAttemptAt && now.secondsSince(*_lastUnlockAttemptAt) >= kUnlockQuietPeriodSeconds)
    _unlockAttempts = 0;
  _lastUnlockAttemptAt = now;
  return ++_unlockAttempts;
}

asio::awaitable<void> HostInputCommandRouter::handleUnlockPasswordEnvelope(
    DataChannelEnvelope& envelope) {
  // The payload holds the password: whatever happens below, its bytes are wiped on the way out.
  struct WipePayload {
    Bytes& payload;
    ~WipePayload() { wipe(payload); }
  } wipePayload{envelope.payload};

  if (!isFresh(envelope) || !validateControlEnvelopeAuth(envelope)) co_return;
  const auto enabled = callback(&Callbacks::remoteUnlockEnabled);
  if (enabled && !enabled()) {
    logger_.info("Remote unlock is disabled in host settings \u2014 ignoring");
    co_return;
  }
  if (!isLocked()) {
    logger_.debug("Ignoring unlock password \u2014 host is not locked");
    co_return;
  }
  const std::int64_t attempt = countUnlockAttempt();
  if (attempt > kUnlockAttemptsPerWindow) {
    logger_.error("Remote unlock attempt %lld exceeds 30-second limit \u2014 ignored",
                  static_cast<long long>(attempt));
    co_return;
  }

  UnlockPasswordMessage message;
  struct WipePassword {
    std::string& password;
    ~WipePassword() { wipe(password); }
  } wipePassword{message.password};
  bool decoded = false;
  try {
    const std::string_view text(reinterpret_cast<const char*>(envelope.payload.data()),
                                envelope.payload.size());
    json::Json parsed = json::parse(text);
    try {
      message = json::decode<UnlockPasswordMessage>(parsed);
      decoded = true;
    } catch (const json::DecodingError&) {
    }
    // The parsed document holds a copy too.
    if (auto it = parsed.find("password"); it != parsed.end() && it->is_string())
      wipe(it->get_ref<std::string&>());
  } catch (const json::DecodingError&) {
  }
  if (!decoded || !isSameSession(message.sessionID)) co_return;
  const std::size_t characters = unicode::graphemeBoundaries(message.password).size() - 1;
  if (characters == 0 || characters > kMaxUnlockPasswordCharacters) co_return;
  logger_.info("Processing remote unlock attempt %lld/5", static_cast<long long>(attempt));
  auto hook = callback(&Callbacks::onUnlockPassword);
  if (!hook) {
    logger_.error("Remote unlock handler unavailable");
    co_return;
  }
  co_await hook(message.password);
}

}  // namespace norvane
