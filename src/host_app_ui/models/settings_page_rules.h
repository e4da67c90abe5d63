#pragma once

// The rules of the settings page and its setup guide that are more than layout: the Max Size
// field (what it shows, what Apply stores) and the texts of the runtime rows and of the guide's
// permissions tile. Plain functions, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::settings_page {

// The range Apply keeps the file-transfer limit in, in megabytes.
inline constexpr std::int64_t kMinMaxFileSizeMB = 1;
inline constexpr std::int64_t kMaxMaxFileSizeMB = 1024;

// An optional leading "+" or "-", then one or more ASCII digits and nothing else (no spaces),
// fitting a signed 64-bit integer; none for any other text.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// What Apply stores: the typed number, or `currentMB` when the text is not a whole number,
// clamped into kMinMaxFileSizeMB..kMaxMaxFileSizeMB.
std::int64_t appliedMaxFileSizeMB(std::string_view pending, std::int64_t currentMB);

// What the Max Size field shows: the text being edited, or the current limit when that is empty.
std::string maxSizeFieldText(std::string_view pending, std::int64_t currentMB);

// "999 kbps" below 1000 kbps, else whole megabits rounded down ("2 Mbps" for 2500).
std::string bitrateText(std::int64_t kbps);

// "30 fps".
std::string frameRateCapText(std::int64_t framesPerSecond);

// A thermal state's raw name with its first letter upper case ("serious" → "Serious").
std::string thermalStateTitle(std::string_view rawName);

// The guide's permissions tile: "All set" without blockers, else "<n> action needed" (one form
// for every count).
std::string permissionsTileValue(std::int64_t blockerCount);

}  // namespace norvane::settings_page
