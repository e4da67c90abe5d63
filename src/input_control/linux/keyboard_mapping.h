#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "input_control/linux/keysym_table.h"

namespace norvane {

// The server's core keyboard mapping: for every keycode from minKeycode on, keysymsPerKeycode
// keysyms, of which the first two are the plain and the shifted symbol of the first group.
struct KeyboardMapping {
  std::uint8_t minKeycode = 8;
  std::uint8_t keysymsPerKeycode = 0;
  std::vector<keysyms::Keysym> keysyms;

  struct Location {
    std::uint8_t keycode = 0;
    bool shifted = false;
    bool operator==(const Location&) const = default;
  };

  std::size_t keycodeCount() const {
    return keysymsPerKeycode == 0 ? 0 : keysyms.size() / keysymsPerKeycode;
  }
  keysyms::Keysym keysymAt(std::uint8_t keycode, std::size_t column) const;

  // Where the keysym is typed: a plain position anywhere wins over a shifted one, then the lowest
  // keycode. A lowercase-only entry also types its capital with Shift, as X does.
  std::optional<Location> find(keysyms::Keysym keysym) const;
  // Keycodes with no keysym at all, highest first: free to carry a keysym the layout lacks.
  std::vector<std::uint8_t> emptyKeycodes() const;
};

}  // namespace norvane
