/*
 * Searches a flat keysym array that holds one row per keycode. Both searches read it through
 * keysymAt, which answers kNoSymbol for positions outside the array.
 */
#include "input_control/linux/keyboard_mapping.h"

namespace norvane {

keysyms::Keysym KeyboardMapping::keysymAt(std::uint8_t keycode, std::size_t column) const {
  if (keycode < minKeycode || column >= keysymsPerKeycode) return keysyms::kNoSymbol;
  // With minKeycode 8 and 4 keysyms per keycode, keycode 10 at column 1 is index (10 - 8) * 4 + 1
  // = 9.
  const std::size_t index =
      static_cast<std::size_t>(keycode - minKeycode) * keysymsPerKeycode + column;
  return index < keysyms.size() ? keysyms[index] : keysyms::kNoSymbol;
}

std::optional<KeyboardMapping::Location> KeyboardMapping::find(keysyms::Keysym keysym) const {
  // Unused positions hold this value, so a search for it would match one of them.
  if (keysym == keysyms::kNoSymbol) return std::nullopt;
  const std::size_t count = keycodeCount();
  for (std::size_t column = 0; column < 2; ++column) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto keycode = static_cast<std::uint8_t>(minKeycode + i);
      if (keysymAt(keycode, column) == keysym) return Location{keycode, column == 1};
    }
  }
  if (keysym >= 'A' && keysym <= 'Z') {
    const keysyms::Keysym lower = keysym + ('a' - 'A');
    for (std::size_t i = 0; i < count; ++i) {
      const auto keycode = static_cast<std::uint8_t>(minKeycode + i);
      // The shifted column must be empty, because a symbol there is what Shift would type instead
      // of the capital.
      if (keysymAt(keycode, 0) == lower && keysymAt(keycode, 1) == keysyms::kNoSymbol)
        return Location{keycode, true};
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> KeyboardMapping::emptyKeycodes() const {
  std::vector<std::uint8_t> out;
  // The test reads i before lowering it, so the unsigned index stops after 0 without wrapping
  // inside the body.
  for (std::size_t i = keycodeCount(); i-- > 0;) {
    const auto keycode = static_cast<std::uint8_t>(minKeycode + i);
    bool empty = true;
    for (std::size_t column = 0; column < keysymsPerKeycode && empty; ++column) {
      empty = keysymAt(keycode, column) == keysyms::kNoSymbol;
    }
    if (empty) out.push_back(keycode);
  }
  return out;
}

}  // namespace norvane
