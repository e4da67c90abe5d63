#pragma once

// The value of an XSETTINGS manager's _XSETTINGS_SETTINGS property, as the manager protocol lays
// it out: bytes another program wrote, so every length in them is checked against what is there.
// Kept apart from Qt so the fuzz target reads exactly this.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// The integer settings of an _XSETTINGS_SETTINGS value, by name (string and colour settings are
// skipped). Nothing when the value is cut short or names an unknown type.
std::optional<std::map<std::string, std::int32_t>> parseXSettingsIntegers(std::string_view bytes);

}  // namespace norvane
