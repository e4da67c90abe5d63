#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/bytes.h"

namespace norvane::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// The HMAC of the parts one after the other, as if they were one text, without joining them.
Sha256Digest hmacSha256(std::span<const std::uint8_t> key,
                        std::span<const std::span<const std::uint8_t>> parts);

using SipHashKey = std::array<std::uint8_t, 16>;
using SipHash128 = std::array<std::uint8_t, 16>;
// SipHash-2-4 with its 128-bit output (as OpenSSL's SIPHASH MAC gives it, low word first) of the
// parts one after the other. Far cheaper than an HMAC for short texts, and without the key nobody
// can tell or steer where an input lands.
SipHash128 sipHash128(const SipHashKey& key, std::span<const std::span<const std::uint8_t>> parts);

// Compares without an early exit, so timing does not reveal where two secrets differ.
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Lowercase hexadecimal SHA-256 of a public key's bytes: the fingerprint that identifies hosts and
// clients everywhere.
std::string publicKeyFingerprint(std::span<const std::uint8_t> x963PublicKey);

// True when `derSignature` is a valid ECDSA P-256 / SHA-256 signature of `data` under the key given
// in uncompressed X9.63 form (65 bytes, 0x04 || X || Y). Malformed keys or signatures verify as
// false.
bool verifyP256Signature(std::span<const std::uint8_t> derSignature,
                         std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> x963PublicKey);

// Cryptographically secure random bytes; throws std::runtime_error if the source fails.
Bytes randomBytes(std::size_t count);

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace norvane::crypto
