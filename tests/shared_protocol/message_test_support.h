#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace norvane::testing {

using json::DecodingErrorKind;

inline Uuid uuid(std::string_view text) {
  return *Uuid::fromString(text);
}

inline const Uuid kSessionID = uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
inline const Uuid kDeviceID = uuid("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The kind of error decoding `text` as T fails with; a test failure when it decodes.
template <class T>
std::optional<DecodingErrorKind> decodeFailure(std::string_view text) {
  try {
    json::decodeText<T>(text);
  } catch (const json::DecodingError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "decoded without error: " << text;
  return std::nullopt;
}

// Decodes `text` as T and checks that encoding gives exactly `text` back.
template <class T>
T decodeAndReencode(std::string_view text) {
  T value = json::decodeText<T>(text);
  EXPECT_EQ(json::encodeCompact(value), text);
  return value;
}

}  // namespace norvane::testing
