#pragma once

// Greeting, liveness probe and answer, display selection, layout and cursor records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "shared_models/display_models.h"
#include "shared_models/identity_models.h"

namespace norvane {

// Argument of the signaling service's hello; no control-channel kind.
struct HelloMessage {
  std::int64_t protocolVersion = 0;
  std::optional<HostIdentity> host;
  std::optional<ClientIdentity> client;
  std::vector<std::string> supportedCodecs;

  bool operator==(const HelloMessage&) const = default;
};

// "ping", client to host.
struct PingMessage {
  Uuid id;
  Date sentAt;
  std::optional<std::int64_t> lossPermille;  // recent loss seen by the sender; no range enforced

  bool operator==(const PingMessage&) const = default;
};

// "pong", host to client: id and sentAt repeat the ping's so the client times the round trip on
// its own clock.
struct PongMessage {
  Uuid id;
  Date sentAt;
  Date receivedAt;

  bool operator==(const PongMessage&) const = default;
};

// "setActiveDisplays", client to host.
struct SetActiveDisplaysMessage {
  std::optional<Uuid> sessionID;
  std::vector<std::string> displayIDs;  // in the client's order; may be empty

  bool operator==(const SetActiveDisplaysMessage&) const = default;
};

// "displayLayout", host to client. Compares and hashes as its layout.
struct DisplayLayoutMessage {
  DisplayLayout layout;

  bool operator==(const DisplayLayoutMessage&) const = default;
};

// "cursorState": the kind exists, but the host neither sends nor handles it.
struct CursorStateMessage {
  std::string displayID;
  DesktopPoint position;
  bool isVisible = false;

  bool operator==(const CursorStateMessage&) const = default;
};

NORVANE_JSON_RECORD(HelloMessage, protocolVersion, host, client, supportedCodecs)
NORVANE_JSON_RECORD(PingMessage, id, sentAt, lossPermille)
NORVANE_JSON_RECORD(PongMessage, id, sentAt, receivedAt)
NORVANE_JSON_RECORD(SetActiveDisplaysMessage, sessionID, displayIDs)
NORVANE_JSON_RECORD(CursorStateMessage, displayID, position, isVisible)

template <>
struct JsonCodec<DisplayLayoutMessage> {
  static json::Node encode(const DisplayLayoutMessage& v) {
    return json::ObjectWriter().field("layout", v.layout).finish();
  }
  static DisplayLayoutMessage decode(const json::ValueReader& r) {
    return {r.field<DisplayLayout>("layout")};
  }
};
inline std::size_t hashValue(const DisplayLayoutMessage& v) noexcept {
  return hashValue(v.layout);
}

}  // namespace norvane
