// The router's table: for every kind the host reads, its admission rules with their refusal
// texts, its decoder, the session it must name and its step. Kinds not listed have no effect.

#include "host_app/router/host_input_command_router.h"

namespace norvane {

namespace {

// For messages that carry the session ID themselves; its address serves as the session getter in
// the table.
template <class Message>
Uuid sessionField(const Message& message) {
  return message.sessionID;
}

// File transfers carry the ID inside the payload's record. Each alternative of the variant needs a
// sessionID of the same type, or this does not compile.
Uuid fileTransferSession(const FileTransferMessage& message) {
  return std::visit([](const auto& record) { return record.sessionID; }, message.payload);
}

}  // namespace

// Hides the message type behind one closure, so routes for different messages fit in the same
// table. Registering a kind again replaces its earlier route.
template <class Message>
void HostInputCommandRouter::addRoute(DataChannelMessageKind kind, ControlAdmission admission,
                                      Decoder<Message> decode, SessionOf<Message> sessionOf,
                                      Step<Message> step) {
  Route& route = routes_[ordinal(kind)];
  route.admission = std::move(admission);
  // The closure keeps `this` and a pointer to the rules in the slot, not to the parameter, which
  // is gone after return. Neither the router nor the slot may move once the routes are built.
  route.run = [this, rules = &route.admission, decode, sessionOf, step](
                  Arming& arming, const ReceivedDataMessage& received) {
    return runRoute<Message>(arming, received, *rules, decode, sessionOf, step);
  };
}

// Runs the checks that can need the decoded message, in this order: decoding, session, view-only
// mode, then the step. Freshness, authentication and the lock are not tested here. The arming, the
// envelope and the rules are held by reference across suspension, so the caller keeps them alive
// until the awaitable completes; the function pointers are copied into the coroutine.
template <class Message>
asio::awaitable<void> HostInputCommandRouter::runRoute(
    Arming& arming, const ReceivedDataMessage& received, const ControlAdmission& rules,
    Decoder<Message> decode, SessionOf<Message> sessionOf, Step<Message> step) {
  std::optional<Message> message;
  // Undecoded routes are registered with a null decoder, which must not be called. Their step gets
  // an empty message and finds the envelope in the delivery.
  if constexpr (std::is_same_v<Message, Undecoded>) {
    message.emplace();
  } else {
    try {
      // Only a DecodingError becomes a refusal; another exception passes to whoever awaits the
      // route. Input commands log "Decode failed: " plus the summary, display switches just their
      // fixed text.
      message.emplace((received.envelope.*decode)());
    } catch (const json::DecodingError& e) {
      // The summary names what failed, never the payload.
      if (rules.undecodable)
        refuse(arming, *rules.undecodable + (rules.undecodableQuotesDecoder ? e.summary() : ""));
      co_return;
    }
  }
  // A null getter skips the session check. Because it runs before the view-only test, input for
  // another session ends here and leaves no view-only event.
  if (sessionOf && !admitSession(arming, rules, sessionOf(*message))) co_return;
  if (rules.refusedInViewOnly && isViewOnly()) {
    refuse(arming, rules.viewOnly);
    if (rules.viewOnlyEvent) appendEvent(EventSeverity::info, "SessionMode", *rules.viewOnlyEvent);
    co_return;
  }
  // The flag is true at once unless the route has the promoted-connection rule, so the session
  // manager is asked for pings alone. A ping on an unauthenticated connection still reaches its
  // step, with the flag false.
  const Delivery delivery{received, !rules.figuresOnlyFromPromotedConnection ||
                                        webRTCSessionManager_->isAuthenticatedConnection(
                                            received.connectionGeneration)};
  // Awaited here because the step takes references to the message and the delivery, which live in
  // this coroutine's frame.
  co_await (this->*step)(arming, *message, delivery);
}

// Fills one slot per kind, so the order of the calls does not matter. The admission flags default
// to off: a rule left out of a new route admits more, not less.
void HostInputCommandRouter::buildRoutes() {
  using K = DataChannelMessageKind;
  using S = ControlAdmission::Session;
  using Self = HostInputCommandRouter;
  namespace r = control_routes;
  // The commands the client signs; most must also be fresh.
  const auto signedFresh = [] {
    // Each call returns a new value, so changing one route's rules leaves the others alone. No
    // refusal text is set, so a route that adds none drops what it refuses silently.
    ControlAdmission a;
    a.fresh = true;
    a.authenticated = true;
    return a;
  };
  const auto signedOnly = [] {
    ControlAdmission a;
    a.authenticated = true;
    return a;
  };

  // Anyone may handshake; the guard checks session and token.
  ControlAdmission handshakeRules;
  handshakeRules.fresh = true;
  addRoute<ControlChannelAuthMessage>(K::controlAuth, handshakeRules,
                                      &DataChannelEnvelope::decodeControlAuth, nullptr,
                                      &Self::handshake);
  // Clients ping before they authenticate: answered on any connection.
  ControlAdmission pingRules;
  // Neither freshness nor a signature is asked for; this rule does not refuse the ping, it only
  // lowers the flag handed to the step.
  pingRules.figuresOnlyFromPromotedConnection = true;
  addRoute<PingMessage>(K::ping, pingRules, &DataChannelEnvelope::decodePing, nullptr, &Self::ping);

  // The one route that sets both the lock and the view-only refusal. A well-formed command for the
  // right session, sent in view-only mode, passes decoding and the session check, then is refused
  // with the text and recorded as an event.
  ControlAdmission input = signedFresh();
  input.stale = "Timestamp out of acceptable window";
  input.unauthenticated = "Control channel authentication required";
  input.refusedWhileLocked = true;
  // Ends in a colon and a space because the decoder's summary is appended to it.
  input.undecodable = "Decode failed: ";
  input.undecodableQuotesDecoder = true;
  input.session = S::routed;
  input.refusedInViewOnly = true;
  input.viewOnly = "Remote input blocked by view-only mode";
  input.viewOnlyEvent = "Remote input blocked while host was in view-only mode";
  addRoute<InputCommandMessage>(K::inputCommand, input, &DataChannelEnvelope::decodeInputCommand,
                                &sessionField<InputCommandMessage>, &Self::input);

  // Refused while locked but not in view-only mode, so a client that may only watch can still ask
  // for another display.
  ControlAdmission displaySwitch = signedFresh();
  displaySwitch.stale = "Display switch timestamp out of acceptable window";
  displaySwitch.unauthenticated = "Display switch authentication required";
  displaySwitch.refusedWhileLocked = true;
  displaySwitch.undecodable = "Display switch decode failed";
  displaySwitch.session = S::routed;
  displaySwitch.otherSession = "Display switch rejected: ";
  addRoute<DisplaySwitchRequestMessage>(
      K::displaySwitch, displaySwitch, &DataChannelEnvelope::decodeDisplaySwitchRequest,
      &sessionField<DisplaySwitchRequestMessage>, &Self::displaySwitch);

  // Neither the lock nor the view-only rule is set, so a limit of that kind is up to the step.
  ControlAdmission fileTransfer = signedFresh();
  fileTransfer.stale = "File transfer timestamp out of acceptable window";
  fileTransfer.unauthenticated = "File transfer authentication required";
  fileTransfer.undecodable = "File transfer decode failed";
  fileTransfer.session = S::routed;
  fileTransfer.otherSession = "File transfer rejected: ";
  addRoute<FileTransferMessage>(K::fileTransfer, fileTransfer,
                                &DataChannelEnvelope::decodeFileTransfer, &fileTransferSession,
                                &Self::fileTransfer);

  // A terminal is full control of the host: a client that may only watch types nothing into one.
  // An open in view-only mode still reaches its handler, the terminal gate, which answers the
  // client as it does with Terminal Mode off. Closing one is always allowed.
  ControlAdmission terminalOpen = signedFresh();
  terminalOpen.stale = "Terminal open timestamp out of acceptable window";
  terminalOpen.unauthenticated = "Terminal open authentication required";
  terminalOpen.undecodable = "Terminal open decode failed";
  terminalOpen.session = S::routed;
  terminalOpen.otherSession = "Terminal open rejected: ";
  addRoute<TerminalOpenMessage>(
      K::terminalOpen, terminalOpen, &DataChannelEnvelope::decodeTerminalOpen,
      &sessionField<TerminalOpenMessage>, &Self::toHandler<TerminalOpenMessage, r::terminalOpen>);
  // Without texts, stale, unsigned and view-only keystrokes are all dropped silently, unlike an
  // open, whose refusals are named.
  ControlAdmission terminalInput = signedFresh();
  terminalInput.session = S::same;
  terminalInput.refusedInViewOnly = true;
  addRoute<TerminalInputMessage>(K::terminalInput, terminalInput,
                                 &DataChannelEnvelope::decodeTerminalInput,
                                 &sessionField<TerminalInputMessage>, &Self::terminalInput);
  // Shared by resize and close; addRoute() takes its rules by value, so each slot owns a copy. The
  // view-only rule stays off, or a terminal could not be closed in that mode.
  ControlAdmission terminalOther = signedFresh();
  terminalOther.session = S::same;
  addRoute<TerminalResizeMessage>(K::terminalResize, terminalOther,
                                  &DataChannelEnvelope::decodeTerminalResize,
                                  &sessionField<TerminalResizeMessage>,
                                  &Self::toHandler<TerminalResizeMessage, r::terminalResize>);
  addRoute<TerminalCloseMessage>(K::terminalClose, terminalOther,
                                 &DataChannelEnvelope::decodeTerminalClose,
                                 &sessionField<TerminalCloseMessage>,
                                 &Self::toHandler<TerminalCloseMessage, r::terminalClose>);

  // With a null getter and the default session rule, the session is not checked before either
  // clipboard step.
  addRoute<ClipboardSyncMessage>(K::clipboardSync, signedFresh(),
                                 &DataChannelEnvelope::decodeClipboardSync, nullptr,
                                 &Self::clipboardSync);
  addRoute<ClipboardRequestMessage>(K::clipboardRequest, signedFresh(),
                                    &DataChannelEnvelope::decodeClipboardRequest, nullptr,
                                    &Self::toHandler<ClipboardRequestMessage, r::clipboardRequest>);

  // Without the freshness rule an old timestamp is no reason to refuse; the signature and its
  // rising counter still apply to this and the next three routes.
  addRoute<SessionChatMessage>(K::chatMessage, signedOnly(),
                               &DataChannelEnvelope::decodeChatMessage, nullptr, &Self::chat);
  addRoute<QualityAdjustMessage>(K::qualityAdjust, signedOnly(),
                                 &DataChannelEnvelope::decodeQualityAdjust, nullptr,
                                 &Self::qualityAdjust);
  // Active displays are passed on whatever session they name.
  addRoute<SetActiveDisplaysMessage>(
      K::setActiveDisplays, signedOnly(), &DataChannelEnvelope::decodeSetActiveDisplays, nullptr,
      &Self::toHandler<SetActiveDisplaysMessage, r::setActiveDisplays>);
  // Honoured once it authenticates, whatever its payload.
  addRoute<Undecoded>(K::requestKeyframe, signedOnly(), nullptr, nullptr, &Self::keyframeRequest);

  // The unlock gate counts attempts before it reads the password: its step decodes.
  ControlAdmission unlock = signedFresh();
  // Undecoded also means that a malformed payload reaches the step instead of ending in
  // runRoute()'s decode refusal.
  unlock.secretPayload = true;
  addRoute<Undecoded>(K::unlockPassword, unlock, nullptr, nullptr, &Self::unlockPassword);
}

}  // namespace norvane
