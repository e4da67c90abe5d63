#include "input_control/input_command_validation.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "json/utf8.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

namespace {

using KeyCodeSet = std::unordered_set<std::uint16_t>;

// Virtual key codes of the clients' ANSI layout.
const KeyCodeSet& dangerousCmdKeyCodes() {
  static const KeyCodeSet set{12, 13, 46, 51};  // Q, W, M, Delete
  return set;
}
const KeyCodeSet& dangerousCmdShiftKeyCodes() {
  static const KeyCodeSet set{51};  // Delete
  return set;
}
const KeyCodeSet& dangerousCmdOptionKeyCodes() {
  static const KeyCodeSet set{53};  // Escape
  return set;
}
const KeyCodeSet& dangerousCtrlCmdKeyCodes() {
  static const KeyCodeSet set{12};  // Q
  return set;
}
const KeyCodeSet& dangerousControlKeyCodes() {
  static const KeyCodeSet set{2, 32};  // D, U
  return set;
}

// The same actions through this desktop's own shortcuts. Command and Control are both the
// Control key here, and Command with Control adds Super; Option is Alt.
// Desktops match their shortcuts' modifiers exactly: Control-Alt and nothing else.
const KeyCodeSet& dangerousCtrlAltKeyCodes() {
  static const KeyCodeSet set{117, 37, 53};  // forward Delete (log out), L (lock), Escape (kill)
  return set;
}
// The X server's own Control-Alt keys: its keymap ignores Super on them but not Shift.
const KeyCodeSet& dangerousServerCtrlAltKeyCodes() {
  static const KeyCodeSet set{
      51,  // Delete, the Backspace key here: ends the X server where enabled
      122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111,  // F1 to F12: switch terminal
  };
  return set;
}
const KeyCodeSet& dangerousSuperKeyCodes() {
  static const KeyCodeSet set{37};  // L (lock)
  return set;
}

// The function flag is never looked at.
bool isDangerousKeyCombination(const KeyCommand& command) {
  const KeyboardModifierFlags m = command.modifiers;
  const bool cmd = m.contains(KeyboardModifierFlags::command);
  const bool shift = m.contains(KeyboardModifierFlags::shift);
  const bool option = m.contains(KeyboardModifierFlags::option);
  const bool control = m.contains(KeyboardModifierFlags::control);
  const auto in = [&](const KeyCodeSet& set) { return set.count(command.keyCode) != 0; };
  if (cmd && !shift && !option && !control && in(dangerousCmdKeyCodes())) return true;
  if (cmd && shift && !option && !control && in(dangerousCmdShiftKeyCodes())) return true;
  if (cmd && option && !shift && !control && in(dangerousCmdOptionKeyCodes())) return true;
  if (cmd && control && in(dangerousCtrlCmdKeyCodes())) return true;
  if (control && in(dangerousControlKeyCodes())) return true;
  const bool xControl = cmd || control;
  const bool xSuper = cmd && control;
  if (xControl && option && !shift && !xSuper && in(dangerousCtrlAltKeyCodes())) return true;
  if (xControl && option && !shift && in(dangerousServerCtrlAltKeyCodes())) return true;
  if (xSuper && !option && !shift && in(dangerousSuperKeyCodes())) return true;
  return false;
}

bool withinMagnitude(double value, double bound) {
  return std::isfinite(value) && std::fabs(value) <= bound;
}

bool isForbiddenControlByte(unsigned char byte) {
  // In UTF-8 every byte below 0x20 is the ASCII character itself, so a byte scan is exact.
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::optional<InputRouterRejection> invalid(std::string reason) {
  return InputRouterRejection::invalidContent(std::move(reason));
}

std::optional<InputRouterRejection> validateText(const std::string& text) {
  if (text.empty()) return invalid("Empty text input");
  const auto boundaries = unicode::graphemeBoundaries(text);
  const std::size_t characters = boundaries.size() - 1;
  if (characters > InputCommandValidation::maxTextCharacters) {
    return invalid("Text too long (" + std::to_string(characters) + " chars)");
  }
  // Every code point is a key press, so this, not the characters, bounds the time a text types.
  const std::size_t codePoints = utf8CodePoints(text).size();
  if (codePoints > InputCommandValidation::maxTextCodePoints) {
    return invalid("Text too long (" + std::to_string(codePoints) + " code points)");
  }
  for (std::size_t i = 0; i < characters; ++i) {
    const std::string_view character(text.data() + boundaries[i],
                                     boundaries[i + 1] - boundaries[i]);
    if (utf8CodePoints(character).size() > InputCommandValidation::maxCodePointsPerCharacter) {
      return invalid("Text contains an oversized character");
    }
  }
  for (unsigned char byte : text) {
    if (isForbiddenControlByte(byte)) return invalid("Text contains forbidden control characters");
  }
  return std::nullopt;
}

}  // namespace

std::optional<InputRouterRejection> InputCommandValidation::validateRouting(
    const Uuid& commandSessionID, const std::optional<Uuid>& activeSessionID, bool isRouterEnabled,
    ConnectionState connectionState) {
  if (!isRouterEnabled) return InputRouterRejection::routerDisabled();
  if (!activeSessionID) return InputRouterRejection::noActiveSession();
  if (commandSessionID != *activeSessionID) {
    return InputRouterRejection::sessionMismatch(*activeSessionID, commandSessionID);
  }
  if (connectionState != ConnectionState::connected)
    return InputRouterRejection::notConnected(connectionState);
  return std::nullopt;
}

std::optional<InputRouterRejection> InputCommandValidation::validateContent(
    const InputCommand& command) {
  if (const auto* move = std::get_if<PointerMoveCommand>(&command)) {
    if (!withinMagnitude(move->location.x, maxAbsoluteCoordinate) ||
        !withinMagnitude(move->location.y, maxAbsoluteCoordinate)) {
      return invalid("Pointer coordinates out of range");
    }
    if (!move->isAbsolute && (std::fabs(move->location.x) > maxRelativeDelta ||
                              std::fabs(move->location.y) > maxRelativeDelta)) {
      return invalid("Relative pointer delta out of range");
    }
    return std::nullopt;
  }
  if (const auto* button = std::get_if<PointerButtonCommand>(&command)) {
    if (button->location && (!withinMagnitude(button->location->x, maxAbsoluteCoordinate) ||
                             !withinMagnitude(button->location->y, maxAbsoluteCoordinate))) {
      return invalid("Button coordinates out of range");
    }
    return std::nullopt;
  }
  if (const auto* scroll = std::get_if<ScrollCommand>(&command)) {
    // A delta that is not a number is refused too (JSON cannot carry one; other callers might).
    if (!withinMagnitude(scroll->deltaX, maxScrollDelta) ||
        !withinMagnitude(scroll->deltaY, maxScrollDelta)) {
      return invalid("Scroll delta out of range");
    }
    return std::nullopt;
  }
  if (const auto* key = std::get_if<KeyCommand>(&command)) {
    if (isDangerousKeyCombination(*key)) {
      return invalid("Blocked dangerous key combination (keyCode=" + std::to_string(key->keyCode) +
                     ")");
    }
    return std::nullopt;
  }
  return validateText(std::get<TextInputCommand>(command).text);
}

}  // namespace norvane
