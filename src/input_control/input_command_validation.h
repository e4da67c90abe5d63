#pragma once

#include <optional>

#include "input_control/input_router_rejection.h"
#include "shared_models/input_command.h"
#include "shared_models/session_models.h"

namespace norvane {

// The two questions the router asks before a client's command becomes real input: does it belong
// to the armed, connected session, and is it sane (bounded coordinates and deltas, bounded text
// of characters no longer than any script writes, without control characters, none of the key
// combinations that quit, close, hide, delete, lock, log out, switch terminals or end the X
// server on the host). Pure functions; nothing means the command may pass.
struct InputCommandValidation {
  InputCommandValidation() = delete;

  static constexpr double maxAbsoluteCoordinate = 100000;
  static constexpr double maxRelativeDelta = 4000;
  static constexpr double maxScrollDelta = 10000;
  static constexpr std::size_t maxTextCharacters = 2000;
  // Code points in one text: ten per character, the longest standard emoji sequence, so a full
  // text of any real characters fits (written text averages under three).
  static constexpr std::size_t maxTextCodePoints = 10 * maxTextCharacters;
  // Code points in one character (grapheme cluster). Unicode's stream-safe text has at most 30
  // combining marks in a row; far longer clusters exist only to fill a message, and the
  // injector types every code point, each possibly on a remapped key.
  static constexpr std::size_t maxCodePointsPerCharacter = 32;

  // First failing step wins: disabled, no session, other session, not connected.
  static std::optional<InputRouterRejection> validateRouting(
      const Uuid& commandSessionID, const std::optional<Uuid>& activeSessionID,
      bool isRouterEnabled, ConnectionState connectionState);

  static std::optional<InputRouterRejection> validateContent(const InputCommand& command);
};

}  // namespace norvane
