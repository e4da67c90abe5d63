#pragma once

// X keysyms for what the clients send: their virtual key codes (the ANSI layout of the clients'
// platform) and the characters of typed text. Plain numbers, so no X header is needed here.

#include <cstdint>
#include <optional>

namespace norvane::keysyms {

using Keysym = std::uint32_t;

inline constexpr Keysym kNoSymbol = 0;
inline constexpr Keysym kBackSpace = 0xff08;
inline constexpr Keysym kTab = 0xff09;
inline constexpr Keysym kReturn = 0xff0d;
inline constexpr Keysym kEscape = 0xff1b;
inline constexpr Keysym kDelete = 0xffff;
inline constexpr Keysym kShiftL = 0xffe1;
inline constexpr Keysym kShiftR = 0xffe2;
inline constexpr Keysym kControlL = 0xffe3;
inline constexpr Keysym kControlR = 0xffe4;
inline constexpr Keysym kCapsLock = 0xffe5;
inline constexpr Keysym kAltL = 0xffe9;
inline constexpr Keysym kAltR = 0xffea;
inline constexpr Keysym kSuperL = 0xffeb;
inline constexpr Keysym kSuperR = 0xffec;

// The keysym of a client key code, none for codes without a key here (the function key, unused
// codes). The client's Command keys are the Control keys, so its copy and paste shortcuts work.
std::optional<Keysym> forVirtualKeyCode(std::uint16_t keyCode);

// The keysym that types one character: Latin-1 keysyms where they exist, the Unicode keysym range
// otherwise; tab, line feed and carriage return are the Tab and Return keys.
Keysym forCodePoint(char32_t codePoint);

// Modifier groups as the bridge presses them.
enum class ModifierGroup : std::uint8_t { shift, control, alt, super };
std::optional<ModifierGroup> modifierGroup(Keysym keysym);
// The left key of the group, then the right one.
Keysym leftKey(ModifierGroup group);
Keysym rightKey(ModifierGroup group);

}  // namespace norvane::keysyms
