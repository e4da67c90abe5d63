#pragma once

// HMAC-SHA256 authentication of control-channel envelopes, keyed by the session token. Clients
// sign and verify with the same rule, so every byte covered here is wire protocol.
// DataChannelEnvelope::authenticated and hasValidAuthentication are built from these pieces.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transport/data_channel_envelope.h"

namespace norvane::control_channel_auth {

inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 32;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// Bit n set = the sender authenticates the kind of ordinal n (when a session token is configured).
inline constexpr std::uint32_t kSenderAuthenticatedKinds = 0xDEF682;

constexpr bool isAuthenticatedBySender(DataChannelMessageKind kind) {
  return ((kSenderAuthenticatedKinds >> ordinal(kind)) & 1u) != 0;
}

// The key bytes the token's hexadecimal text stands for, after trimming whitespace and newlines at
// both ends; nothing for an empty text, an odd length or a non-hex character.
std::optional<Bytes> keyFromTokenHex(std::string_view sessionTokenHex);

// Seconds since 1970 as the shortest round-trip decimal in positional form, always with a
// fraction ("1765961521.0", "1765961521.5").
std::string timestampText(Date timestamp);

// kind text, session UUID text (only when present), timestamp text, payload, counter digits
// (only when present), nonce bytes (only when present); no separators. Never the tag.
Bytes authenticatedBytes(const DataChannelEnvelope& envelope);

// Signs with the given nonce; DataChannelEnvelope::authenticated draws a fresh random one.
std::optional<DataChannelEnvelope> authenticateWithNonce(const DataChannelEnvelope& envelope,
                                                         std::string_view sessionTokenHex,
                                                         std::uint64_t counter, const Nonce& nonce);

}  // namespace norvane::control_channel_auth
