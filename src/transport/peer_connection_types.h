#pragma once

// The WebRTC-shaped vocabulary through which the LAN connection is presented, so the session
// manager is written against one interface whatever carries the bytes. Plain values only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace norvane {

// `new` is a keyword, so that case is spelled new_; its text is still "new".
enum class PeerConnectionState { new_, connecting, connected, disconnected, failed, closed };
enum class ICEConnectionState {
  new_,
  checking,
  connected,
  completed,
  failed,
  disconnected,
  closed
};
enum class ICEGatheringState { new_, gathering, complete };
enum class DataChannelState { connecting, open, closing, closed };

template <>
struct EnumTraits<PeerConnectionState> {
  using E = PeerConnectionState;
  static constexpr std::array<std::pair<E, std::string_view>, 6> cases{{
      {E::new_, "new"},
      {E::connecting, "connecting"},
      {E::connected, "connected"},
      {E::disconnected, "disconnected"},
      {E::failed, "failed"},
      {E::closed, "closed"},
  }};
};

template <>
struct EnumTraits<ICEConnectionState> {
  using E = ICEConnectionState;
  static constexpr std::array<std::pair<E, std::string_view>, 7> cases{{
      {E::new_, "new"},
      {E::checking, "checking"},
      {E::connected, "connected"},
      {E::completed, "completed"},
      {E::failed, "failed"},
      {E::disconnected, "disconnected"},
      {E::closed, "closed"},
  }};
};

template <>
struct EnumTraits<ICEGatheringState> {
  using E = ICEGatheringState;
  static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{
      {E::new_, "new"},
      {E::gathering, "gathering"},
      {E::complete, "complete"},
  }};
};

NORVANE_STRING_ENUM(DataChannelState, connecting, open, closing, closed)

// In this system `sdp` carries the LAN session descriptor's JSON, not SDP.
struct SessionDescription {
  enum class SDPType { offer, answer, pranswer, rollback };

  SDPType type = SDPType::offer;
  std::string sdp;

  bool operator==(const SessionDescription&) const = default;
};

NORVANE_STRING_ENUM(SessionDescription::SDPType, offer, answer, pranswer, rollback)
NORVANE_JSON_RECORD(SessionDescription, type, sdp)

struct ICECandidate {
  std::optional<std::string> sdpMid;
  std::int32_t sdpMLineIndex = 0;
  std::string candidate;

  bool operator==(const ICECandidate&) const = default;
};

NORVANE_JSON_RECORD(ICECandidate, sdpMid, sdpMLineIndex, candidate)

struct WebRTCConfiguration {
  struct ICEServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;

    bool operator==(const ICEServer&) const = default;
  };

  std::vector<ICEServer> iceServers;

  // No ICE servers: the LAN connection needs none. The host's session manager uses it.
  static const WebRTCConfiguration lanDefault;

  bool operator==(const WebRTCConfiguration&) const = default;
};

inline const WebRTCConfiguration WebRTCConfiguration::lanDefault{};

struct DataChannelConfiguration {
  std::string label;
  bool isOrdered = true;
  std::optional<int> maxRetransmits;
  std::optional<int> maxPacketLifeTime;

  // The label is what names a channel on the LAN connection.
  static const DataChannelConfiguration controlChannel;
  static const DataChannelConfiguration videoChannel;

  bool operator==(const DataChannelConfiguration&) const = default;
};

inline const DataChannelConfiguration DataChannelConfiguration::controlChannel{
    "control", true, std::nullopt, std::nullopt};
// Video is unreliable: a late frame is worth nothing, so it is never retransmitted.
inline const DataChannelConfiguration DataChannelConfiguration::videoChannel{"video", false, 0,
                                                                             std::nullopt};

// Values are texts ("true"/"false"), not booleans, as the constraint maps have always carried them.
struct MediaConstraints {
  std::map<std::string, std::string> mandatory;
  std::map<std::string, std::string> optional;

  static const MediaConstraints defaultOffer;
  static const MediaConstraints defaultAnswer;

  bool operator==(const MediaConstraints&) const = default;
};

inline const MediaConstraints MediaConstraints::defaultOffer{
    {{"OfferToReceiveVideo", "false"}, {"OfferToReceiveAudio", "false"}}, {}};
inline const MediaConstraints MediaConstraints::defaultAnswer{
    {{"OfferToReceiveVideo", "true"}, {"OfferToReceiveAudio", "false"}}, {}};

}  // namespace norvane
