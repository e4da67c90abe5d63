// Each kind's step once the table admitted it: the handshake, pings, input, the spacing limits,
// and the remote-unlock gate.

#include <string.h>

#include "host_app/router/host_input_command_router.h"
#include "input_control/input_command_validation.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

namespace {

// An empty string's data() is valid, but there is nothing to wipe.
void wipe(std::string& secret) {
  // The overwrite must come before clear(), which sets the length to zero and leaves the old bytes
  // in the buffer. explicit_bzero is used because a plain memset on memory that is never read
  // again may be optimised away.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

asio::awaitable<void> HostInputCommandRouter::handshake(Arming& arming,
                                                        const ControlChannelAuthMessage& auth,
                                                        const R& delivery) {
  // The guard judges the token before the connection is touched, so a failed handshake leaves
  // media waiting. The refusal goes to the event log and does not raise the arming's rejected
  // figure.
  if (arming.guard->acceptHandshake(auth) != ControlChannelVerdict::accepted) {
    appendEvent(EventSeverity::warning, "Trust", "Rejected invalid control-channel auth handshake");
    co_return;
  }
  // Media waits for this: only the connection that proved the token is promoted.
  if (!webRTCSessionManager_->promoteConnection(delivery.received.connectionGeneration)) {
    // A missed promotion does not undo the handshake: the guard has already accepted it, so the
    // success event below is still recorded.
    logger_.debug("Connection %llu not promoted (gone or without generations)",
                  static_cast<unsigned long long>(delivery.received.connectionGeneration));
  }
  appendEvent(EventSeverity::info, "Trust", "Control channel authentication established");
}

asio::awaitable<void> HostInputCommandRouter::ping(Arming&, const PingMessage& message,
                                                   const R& delivery) {
  // Only the authenticated connection speaks for the client's stream (the ping route's rule);
  // the pong goes back on the connection that pinged.
  if (message.lossPermille && delivery.figuresCount) {
    // The loss figure is optional. When figuresCount is false only the report is skipped, and the
    // pong is still sent.
    webRTCSessionManager_->recordClientLossReport(*message.lossPermille);
  }
  try {
    // id and sentAt go back unchanged, so the client can match the pong to its ping and measure
    // the round trip on its own clock.
    webRTCSessionManager_->sendReply(
        DataChannelEnvelope::pong(PongMessage{message.id, message.sentAt, environment_.now()}),
        delivery.received.connectionGeneration);
  } catch (const std::exception&) {
    // A lost pong is the client's to notice.
  }
  co_return;
}

asio::awaitable<void> HostInputCommandRouter::input(Arming& arming,
                                                    const InputCommandMessage& message, const R&) {
  if (auto rejection = InputCommandValidation::validateContent(message.command))
    co_return (void) refuse(arming, rejection->description());
  // Typing may take long: the loop goes on to the next envelope while the injector works.
  // Runs on the injector's thread: the failure counts against the arming that took the command.
  const auto onFailure = [weak = weak_from_this(),
                          armed = arming.weak_from_this()](const std::string& reason) {
    // Both owners are held weakly because the injector may fail after the router or the arming is
    // gone; the failure is then dropped. After a re-arm it can only reach the old arming, so the
    // new session's figures stay right.
    auto self = weak.lock();
    auto current = armed.lock();
    if (self && current) self->injectionFailed(*current, reason);
  };
  // A full queue drops this command at once instead of making the loop wait. It raises rejected by
  // one and leaves processed as it was.
  if (injections_->submit(message.command, onFailure) == InputInjectionQueue::Admission::full) {
    co_return injectionFailed(arming, "Input queue full (" +
                                          std::to_string(InputInjectionQueue::kMaxQueuedCommands) +
                                          " commands waiting)");
  }
  ++arming.processed;
}

// Called on the strand when the queue is full and on the injector's thread when a queued command
// fails. It must therefore touch nothing of the arming but its atomic counter.
void HostInputCommandRouter::injectionFailed(Arming& arming, const std::string& reason) {
  refuse(arming, "Injection failed: " + reason);
  logger_.error("Input injection failed: %s", reason.c_str());
}

asio::awaitable<void> HostInputCommandRouter::displaySwitch(
    Arming& arming, const DisplaySwitchRequestMessage& message, const R&) {
  // The spacing is used up before the handler is looked up, so a request that finds no handler
  // still makes the next one wait two seconds.
  if (!allowBySpacing(arming.lastDisplaySwitchAt, kDisplaySwitchSpacingSeconds))
    co_return (void) refuse(arming, std::string("Display switch rate-limited"));
  // handlerFor returns a copy. A replacement posted while this call is suspended therefore cannot
  // destroy the function that is running.
  auto handler = handlerFor(control_routes::displaySwitch);
  // A missing handler is counted as a refusal here, whereas toHandler drops the message silently.
  if (!handler) co_return (void) refuse(arming, std::string("Display switch handler unavailable"));
  co_await handler(message);
}

asio::awaitable<void> HostInputCommandRouter::fileTransfer(Arming& arming,
                                                           const FileTransferMessage& message,
                                                           const R&) {
  // Only offers are spaced. The kind is tested first, so the other messages of a transfer neither
  // wait nor move the time of the last offer.
  if (message.kind() == FileTransferMessageKind::offer &&
      !allowBySpacing(arming.lastFileTransferOfferAt, kFileTransferOfferSpacingSeconds)) {
    co_return (void) refuse(arming, std::string("File transfer offer rate-limited"));
  }
  auto handler = handlerFor(control_routes::fileTransfer);
  if (!handler) co_return (void) refuse(arming, std::string("File transfer handler unavailable"));
  co_await handler(message);
}

asio::awaitable<void> HostInputCommandRouter::terminalInput(Arming& arming,
                                                            const TerminalInputMessage& message,
                                                            const R& delivery) {
  // The limit is in bytes, and a chunk of exactly maxChunkBytes still passes. Empty and oversized
  // chunks are dropped without a count or a log line.
  if (message.data.empty() ||
      std::int64_t(message.data.size()) > TerminalInputMessage::maxChunkBytes)
    co_return;
  co_await toHandler<TerminalInputMessage, control_routes::terminalInput>(arming, message,
                                                                          delivery);
}

asio::awaitable<void> HostInputCommandRouter::clipboardSync(Arming& arming,
                                                            const ClipboardSyncMessage& message,
                                                            const R& delivery) {
  // Text that does not name the client as its source, or is empty, ends here without being counted
  // or logged.
  if (message.source() != "client" || message.text().empty()) co_return;
  co_await toHandler<ClipboardSyncMessage, control_routes::clipboardSync>(arming, message,
                                                                          delivery);
}

asio::awaitable<void> HostInputCommandRouter::chat(Arming&, const SessionChatMessage& message,
                                                   const R&) {
  // The text itself is neither logged nor passed on.
  const std::size_t characters = unicode::graphemeBoundaries(message.text).size() - 1;
  appendEvent(EventSeverity::info, "Chat",
              "Chat message received from " + message.senderDisplayName + " (" +
                  std::to_string(characters) + " chars)");
  co_return;
}

asio::awaitable<void> HostInputCommandRouter::qualityAdjust(Arming& arming,
                                                            const QualityAdjustMessage& message,
                                                            const R& delivery) {
  // The first request passes. With one let through at 0 s, another at 9 s is refused and one at 10
  // s passes. The refusal is shown in the event log and does not raise the rejected figure.
  if (!allowBySpacing(arming.lastQualityAdjustAt, kQualityAdjustSpacingSeconds)) {
    appendEvent(EventSeverity::warning, "Quality",
                "Rejected quality adjust request due to rate limit");
    co_return;
  }
  const std::string preset(rawValue(message.requestedPreset));
  logger_.info("Quality adjust request: %s (reason: %s)", preset.c_str(), message.reason.c_str());
  appendEvent(EventSeverity::info, "Quality",
              "Client requested quality preset: " + preset + " (" + message.reason + ")");
  // The request is logged before this call, so it leaves a trace even when no handler is
  // registered.
  co_await toHandler<QualityAdjustMessage, control_routes::qualityAdjust>(arming, message,
                                                                          delivery);
}

asio::awaitable<void> HostInputCommandRouter::keyframeRequest(Arming& arming, const Undecoded&,
                                                              const R& delivery) {
  logger_.info("Client requested keyframe \u2014 forcing IDR frame");
  // The envelope's payload is not read; the handler gets a default KeyframeRequest. No spacing
  // applies in this step.
  co_await toHandler<KeyframeRequest, control_routes::requestKeyframe>(arming, KeyframeRequest{},
                                                                       delivery);
}

// The count restarts only after 30 seconds without an attempt, measured from the latest one,
// refused ones included. Attempts at 0, 5, 10, 15 and 20 s count 1 to 5; one at 45 s is the sixth
// and is refused; one at 75 s finds a gap of 30 s and counts as 1 again.
std::int64_t HostInputCommandRouter::countUnlockAttempt(Arming& arming) {
  const Date now = environment_.now();
  if (arming.lastUnlockAttemptAt &&
      now.secondsSince(*arming.lastUnlockAttemptAt) >= kUnlockQuietPeriodSeconds)
    arming.unlockAttempts = 0;
  arming.lastUnlockAttemptAt = now;
  return ++arming.unlockAttempts;
}

asio::awaitable<void> HostInputCommandRouter::unlockPassword(Arming& arming, const Undecoded&,
                                                             const R& delivery) {
  // The table wipes the envelope's payload once this returns; the copies made here are wiped
  // here.
  if (remoteUnlockEnabled_ && !remoteUnlockEnabled_()) {
    logger_.info("Remote unlock is disabled in host settings \u2014 ignoring");
    co_return;
  }
  if (!isLocked()) {
    logger_.debug("Ignoring unlock password \u2014 host is not locked");
    co_return;
  }
  // Counted after the two checks above, so requests made while unlock is disabled or the host is
  // unlocked cost nothing. It comes before decoding, so a malformed payload also uses up an
  // attempt.
  const std::int64_t attempt = countUnlockAttempt(arming);
  if (attempt > kUnlockAttemptsPerWindow) {
    logger_.error("Remote unlock attempt %lld exceeds 30-second limit \u2014 ignored",
                  static_cast<long long>(attempt));
    co_return;
  }

  UnlockPasswordMessage message;
  // Declared after message, so it is destroyed first and its reference is still valid. Its
  // destructor runs on each return below and also when the handler throws.
  struct WipePassword {
    std::string& password;
    ~WipePassword() { wipe(password); }
  } wipePassword{message.password};
  bool decoded = false;
  try {
    const Bytes& payload = delivery.received.envelope.payload;
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    json::Json parsed = json::parse(text);
    // The inner try keeps a decoding failure from skipping the wipe of the parsed document. The
    // outer catch covers text that does not parse, where no document exists.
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
  // The table hands this step an undecoded envelope, so the session named in the payload is
  // compared here. A failure of any of these three tests is silent, though the attempt stays
  // counted.
  if (!decoded || !arming.active || message.sessionID != arming.sessionID) co_return;
  // Length is measured in grapheme clusters, so a letter with a combining accent counts once. One
  // is subtracted because the list holds both ends: three characters give four boundaries.
  const std::size_t characters = unicode::graphemeBoundaries(message.password).size() - 1;
  if (characters == 0 || characters > kMaxUnlockPasswordCharacters) co_return;
  logger_.info("Processing remote unlock attempt %lld/5", static_cast<long long>(attempt));
  auto handler = handlerFor(control_routes::unlockPassword);
  if (!handler) {
    logger_.error("Remote unlock handler unavailable");
    co_return;
  }
  // message lives in this coroutine's frame, so the password stays readable until the handler has
  // finished and is wiped right after.
  co_await handler(message);
}

}  // namespace norvane
