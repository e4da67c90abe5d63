#pragma once

// The kinds of client message the router hands to features, each named with the message its
// decoder makes, and the rules an envelope of a kind must pass before anything reads it further.

#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "transport/data_channel_envelope.h"

namespace norvane {

// One kind of client message, typed by what its decoder makes, so that a feature registers a
// handler for exactly that message.
template <class Message>
struct ControlRoute {
  DataChannelMessageKind kind;
};

// A feature's handler for one kind. The message is valid until the returned awaitable completes;
// it runs on the router's strand, and the next envelope waits for it.
template <class Message>
using ControlHandler = std::function<asio::awaitable<void>(const Message&)>;

// A keyframe request's payload is never read: the request itself is the message.
struct KeyframeRequest {};

namespace control_routes {
using K = DataChannelMessageKind;
inline constexpr ControlRoute<DisplaySwitchRequestMessage> displaySwitch{K::displaySwitch};
inline constexpr ControlRoute<FileTransferMessage> fileTransfer{K::fileTransfer};
inline constexpr ControlRoute<QualityAdjustMessage> qualityAdjust{K::qualityAdjust};
inline constexpr ControlRoute<SetActiveDisplaysMessage> setActiveDisplays{K::setActiveDisplays};
inline constexpr ControlRoute<KeyframeRequest> requestKeyframe{K::requestKeyframe};
// The router wipes the password once the handler completes: a handler copies (and wipes) what it
// keeps.
inline constexpr ControlRoute<UnlockPasswordMessage> unlockPassword{K::unlockPassword};
inline constexpr ControlRoute<ClipboardSyncMessage> clipboardSync{K::clipboardSync};
inline constexpr ControlRoute<ClipboardRequestMessage> clipboardRequest{K::clipboardRequest};
inline constexpr ControlRoute<TerminalOpenMessage> terminalOpen{K::terminalOpen};
inline constexpr ControlRoute<TerminalInputMessage> terminalInput{K::terminalInput};
inline constexpr ControlRoute<TerminalResizeMessage> terminalResize{K::terminalResize};
inline constexpr ControlRoute<TerminalCloseMessage> terminalClose{K::terminalClose};
}  // namespace control_routes

// What an envelope of one kind must pass, checked by the router once, in the order of the fields.
// A refusal with a text is counted and goes to the debug log with that text; without one the
// envelope is dropped silently. Clients compare none of these texts, but tests and admins read
// them, so each kind keeps its own.
struct ControlAdmission {
  using Refusal = std::optional<std::string>;
  enum class Session {
    any,     // the message names no session, or any
    routed,  // armed, this session, connection up: refusal text + the rejection's description
    same,    // this session, else dropped silently
  };

  bool fresh = false;  // the timestamp within the freshness window
  Refusal stale;
  bool authenticated = false;  // signed with the session token and a rising counter
  Refusal unauthenticated;
  bool refusedWhileLocked = false;  // always counted, with the lock state's text
  Refusal undecodable;
  bool undecodableQuotesDecoder = false;  // the decoder's summary follows the text
  Session session = Session::any;
  Refusal otherSession;  // prefix of the rejection's description
  bool refusedInViewOnly = false;
  Refusal viewOnly;
  std::optional<std::string> viewOnlyEvent;  // also in the event log (category SessionMode)
  // A connection that has not authenticated is answered but its figures are not taken: a
  // stranger must not steer the stream (pings' loss reports).
  bool figuresOnlyFromPromotedConnection = false;
  // The payload is a secret: wiped once the envelope is done with, whatever the outcome.
  bool secretPayload = false;
};

}  // namespace norvane
