#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "json/json.h"
#include "shared_protocol/signaling/session_offer_messages.h"
#include "shared_protocol/signaling/session_signaling_payloads.h"

namespace norvane {

// The nine signaling events without their payloads; the order matches SignalingEvent's cases.
enum class SignalingMessageKind {
  offer,
  answer,
  iceCandidate,
  sessionReady,
  permissionBlocked,
  hostBusy,
  reconnecting,
  displayLayoutChanged,
  streamRestartRequired,
};
NORVANE_STRING_ENUM(SignalingMessageKind, offer, answer, iceCandidate, sessionReady,
                    permissionBlocked, hostBusy, reconnecting, displayLayoutChanged,
                    streamRestartRequired)

// What one signaling message is about: exactly one event with its payload. JSON form
// {"<kind>": {"_0": payload}}; part of the signed bytes, so both ends must write it alike.
struct SignalingEvent {
  using Payload =
      std::variant<SessionOfferMessage, SessionAnswerMessage, ICECandidateMessage,
                   SessionReadyMessage, PermissionBlockedMessage, HostBusyMessage,
                   ReconnectingMessage, DisplayLayoutChangedMessage, StreamRestartRequiredMessage>;
  Payload payload;

  static SignalingEvent offer(SessionOfferMessage m) { return {std::move(m)}; }
  static SignalingEvent answer(SessionAnswerMessage m) { return {std::move(m)}; }
  static SignalingEvent iceCandidate(ICECandidateMessage m) { return {std::move(m)}; }
  static SignalingEvent sessionReady(SessionReadyMessage m) { return {std::move(m)}; }
  static SignalingEvent permissionBlocked(PermissionBlockedMessage m) { return {std::move(m)}; }
  static SignalingEvent hostBusy(HostBusyMessage m) { return {std::move(m)}; }
  static SignalingEvent reconnecting(ReconnectingMessage m) { return {std::move(m)}; }
  static SignalingEvent displayLayoutChanged(DisplayLayoutChangedMessage m) {
    return {std::move(m)};
  }
  static SignalingEvent streamRestartRequired(StreamRestartRequiredMessage m) {
    return {std::move(m)};
  }

  SignalingMessageKind kind() const { return static_cast<SignalingMessageKind>(payload.index()); }

  // The payload when the event is of that case.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&payload);
  }

  bool operator==(const SignalingEvent&) const = default;
};

namespace detail {
struct SignalingEventCaseNames {
  static constexpr std::array<std::string_view, 9> names = [] {
    std::array<std::string_view, 9> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = EnumTraits<SignalingMessageKind>::cases[i].second;
    return out;
  }();
};
// kind() maps the payload's position straight to the kind.
static_assert(std::variant_size_v<SignalingEvent::Payload> ==
              EnumTraits<SignalingMessageKind>::cases.size());
}  // namespace detail

template <>
struct JsonCodec<SignalingEvent> {
  using Union = json::SingleKeyUnionCodec<SignalingEvent::Payload, detail::SignalingEventCaseNames>;
  static json::Node encode(const SignalingEvent& v) { return Union::encode(v.payload); }
  static SignalingEvent decode(const json::ValueReader& r) { return {Union::decode(r)}; }
};

// Case position first, then the payload's fields.
inline std::size_t hashValue(const SignalingEvent& v) noexcept {
  return hashValue(v.payload);
}

}  // namespace norvane
