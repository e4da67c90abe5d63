/*
 * Turns typed text and raw runtime values into what the settings page stores or displays. The
 * parser sits underneath the limit that Apply stores, while the field text passes pending input
 * through unparsed, so half-typed input stays visible.
 */
#include "host_app_ui/models/settings_page_rules.h"

#include <algorithm>
#include <charconv>

namespace norvane::settings_page {

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  // from_chars takes a "-" but no "+", and would stop at the first non-digit: check the shape
  // first, then let it detect overflow.
  std::string_view digits = text;
  // One sign at most is dropped for the shape check, so "+-5" still has a non-digit and is
  // refused, and a lone "-" leaves nothing.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // A "-" stays in the parsed text, so the lowest 64-bit value, whose magnitude has no positive
  // counterpart, still parses.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The fallback is clamped too: "0" gives 1, "5000" gives 1024, and "abc" with a current limit of
// 2000 also gives 1024.
std::int64_t appliedMaxFileSizeMB(std::string_view pending, std::int64_t currentMB) {
  return std::clamp(parseWholeNumber(pending).value_or(currentMB), kMinMaxFileSizeMB,
                    kMaxMaxFileSizeMB);
}

std::string maxSizeFieldText(std::string_view pending, std::int64_t currentMB) {
  return pending.empty() ? std::to_string(currentMB) : std::string(pending);
}

std::string bitrateText(std::int64_t kbps) {
  if (kbps < 1000) return std::to_string(kbps) + " kbps";
  return std::to_string(kbps / 1000) + " Mbps";
}

std::string frameRateCapText(std::int64_t framesPerSecond) {
  return std::to_string(framesPerSecond) + " fps";
}

std::string thermalStateTitle(std::string_view rawName) {
  std::string title(rawName);
  // Only ASCII a to z is changed, independent of the locale.
  if (!title.empty() && title.front() >= 'a' && title.front() <= 'z')
    title.front() = static_cast<char>(title.front() - 'a' + 'A');
  return title;
}

std::string permissionsTileValue(std::int64_t blockerCount) {
  if (blockerCount <= 0) return "All set";
  return std::to_string(blockerCount) + " action needed";
}

}  // namespace norvane::settings_page
