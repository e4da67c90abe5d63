#pragma once

// Remote input as a client asks for it: pointer, scroll, keyboard, text and named shortcuts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.h"
#include "shared_models/display_models.h"

namespace norvane {

enum class MouseButton { left, right, middle };
enum class ButtonAction { down, up, click, doubleClick };
enum class KeyAction { down, up };
enum class ShortcutAction {
  copy,
  paste,
  cut,
  undo,
  redo,
  spotlight,
  appSwitcher,
  showDesktop,
  lockScreen
};

NORVANE_STRING_ENUM(MouseButton, left, right, middle)
NORVANE_STRING_ENUM(ButtonAction, down, up, click, doubleClick)
NORVANE_STRING_ENUM(KeyAction, down, up)
NORVANE_STRING_ENUM(ShortcutAction, copy, paste, cut, undo, redo, spotlight, appSwitcher,
                    showDesktop, lockScreen)

struct KeyboardModifierFlags : OptionSet<KeyboardModifierFlags> {
  using OptionSet::OptionSet;

  static const KeyboardModifierFlags command;
  static const KeyboardModifierFlags shift;
  static const KeyboardModifierFlags option;
  static const KeyboardModifierFlags control;
  static const KeyboardModifierFlags function;
};
inline constexpr KeyboardModifierFlags KeyboardModifierFlags::command{1};
inline constexpr KeyboardModifierFlags KeyboardModifierFlags::shift{2};
inline constexpr KeyboardModifierFlags KeyboardModifierFlags::option{4};
inline constexpr KeyboardModifierFlags KeyboardModifierFlags::control{8};
inline constexpr KeyboardModifierFlags KeyboardModifierFlags::function{16};

// Absolute: a point local to display displayID. Relative: the movement itself, in points.
struct PointerMoveCommand {
  DesktopPoint location;
  std::string displayID;
  bool isAbsolute = false;

  bool operator==(const PointerMoveCommand&) const = default;
};

// Without a location the action happens at the pointer's current position.
struct PointerButtonCommand {
  MouseButton button = MouseButton::left;
  ButtonAction action = ButtonAction::click;
  std::optional<DesktopPoint> location;
  std::optional<std::string> displayID;

  bool operator==(const PointerButtonCommand&) const = default;
};

// isPrecise: amounts in pixels; otherwise in lines.
struct ScrollCommand {
  double deltaX = 0;
  double deltaY = 0;
  bool isPrecise = false;

  bool operator==(const ScrollCommand&) const = default;
};

struct KeyCommand {
  std::uint16_t keyCode = 0;
  KeyAction action = KeyAction::down;
  KeyboardModifierFlags modifiers;

  bool operator==(const KeyCommand&) const = default;
};

struct TextInputCommand {
  std::string text;

  bool operator==(const TextInputCommand&) const = default;
};

// Argument of the injector's shortcut operation; never sent on the control channel.
struct ShortcutCommand {
  ShortcutAction action = ShortcutAction::copy;
  KeyboardModifierFlags modifiers;

  bool operator==(const ShortcutCommand&) const = default;
};

NORVANE_JSON_RECORD(PointerMoveCommand, location, displayID, isAbsolute)
NORVANE_JSON_RECORD(PointerButtonCommand, button, action, location, displayID)
NORVANE_JSON_RECORD(ScrollCommand, deltaX, deltaY, isPrecise)
NORVANE_JSON_RECORD(KeyCommand, keyCode, action, modifiers)
NORVANE_JSON_RECORD(TextInputCommand, text)
NORVANE_JSON_RECORD(ShortcutCommand, action, modifiers)

// One command; the alternative's index is the case index (pointerMove 0 … text 4), which hashing
// combines before the payload.
using InputCommand = std::variant<PointerMoveCommand, PointerButtonCommand, ScrollCommand,
                                  KeyCommand, TextInputCommand>;

struct InputCommandCaseNames {
  static constexpr std::array<std::string_view, 5> names{"pointerMove", "pointerButton", "scroll",
                                                         "key", "text"};
};

template <>
struct JsonCodec<InputCommand> : json::SingleKeyUnionCodec<InputCommand, InputCommandCaseNames> {};

}  // namespace norvane
