#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "shared_models/host_capabilities.h"
#include "shared_models/session_models.h"

namespace norvane {

// The client's request for a session. `sdp` is the transport's descriptor, carried opaque.
struct SessionOfferMessage {
  Uuid sessionID;
  std::string sdp;
  std::optional<std::string> requestedDisplayID;
  StreamQualityPreset qualityPreset = StreamQualityPreset::balanced;
  // The 32-byte session token the client chose, as hexadecimal text. Optional in the format; the
  // host refuses an offer without a valid one.
  std::optional<std::string> sessionToken;
  // Absent and empty differ: absent counts as the default client set in negotiation.
  std::optional<HostCapabilityFlags> clientCapabilities;
  std::optional<StreamDynamicRange> preferredDynamicRange;

  bool operator==(const SessionOfferMessage&) const = default;
};

// The host's acceptance of an offer; `sessionToken` echoes the offer's text unchanged.
struct SessionAnswerMessage {
  Uuid sessionID;
  std::string sdp;
  std::optional<std::string> acceptedDisplayID;
  std::optional<std::string> sessionToken;

  bool operator==(const SessionAnswerMessage&) const = default;
};

// One connectivity candidate of a session.
struct ICECandidateMessage {
  Uuid sessionID;
  std::optional<std::string> sdpMid;
  std::int32_t sdpMLineIndex = 0;
  std::string candidate;

  bool operator==(const ICECandidateMessage&) const = default;
};

NORVANE_JSON_RECORD(SessionOfferMessage, sessionID, sdp, requestedDisplayID, qualityPreset,
                    sessionToken, clientCapabilities, preferredDynamicRange)
NORVANE_JSON_RECORD(SessionAnswerMessage, sessionID, sdp, acceptedDisplayID, sessionToken)
NORVANE_JSON_RECORD(ICECandidateMessage, sessionID, sdpMid, sdpMLineIndex, candidate)

}  // namespace norvane
