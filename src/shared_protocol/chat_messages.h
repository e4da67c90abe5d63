#pragma once

#include <optional>
#include <string>

#include "json/json.h"

namespace norvane {

// Who wrote a chat line. Raw values are exact: "Client" is no role.
enum class SessionChatSenderRole { client, host, system };
NORVANE_STRING_ENUM(SessionChatSenderRole, client, host, system)

// One chat line of a session. Lists track lines by `id`; equality compares every field.
struct SessionChatMessage {
  Uuid id;
  std::optional<Uuid> sessionID;
  std::optional<Uuid> senderID;
  std::string senderDisplayName;
  SessionChatSenderRole senderRole = SessionChatSenderRole::client;
  std::string text;  // no length limit
  Date sentAt;

  bool operator==(const SessionChatMessage&) const = default;
};

NORVANE_JSON_RECORD(SessionChatMessage, id, sessionID, senderID, senderDisplayName, senderRole,
                    text, sentAt)

}  // namespace norvane
