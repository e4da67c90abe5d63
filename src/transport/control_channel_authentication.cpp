#include "transport/control_channel_authentication.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <iterator>
#include <span>

#include "crypto/crypto.h"
#include "json/base64.h"

namespace norvane {

namespace control_channel_auth {

namespace {

// Unicode white space and line breaks (categories Zs, Zl, Zp, U+0009-U+000D, U+0085) in UTF-8.
// A token pasted with a no-break space or a line separator around it still gives its key.
constexpr std::string_view kTrimmed[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trimmed(std::string_view text) {
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    for (std::string_view space : kTrimmed) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
      }
    }
  }
  return text;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The authenticated fields of an envelope in their order, where they lie (the texts made for them
// are kept here): the HMAC is taken over them without joining a file chunk's payload to the rest.
class AuthenticatedParts {
 public:
  explicit AuthenticatedParts(const DataChannelEnvelope& envelope)
      : session_(envelope.sessionID ? envelope.sessionID->toString() : std::string()),
        timestamp_(timestampText(envelope.timestamp)) {
    std::size_t digitCount = 0;
    if (envelope.authCounter) {
      const auto result =
          std::to_chars(std::begin(digits_), std::end(digits_), *envelope.authCounter);
      digitCount = static_cast<std::size_t>(result.ptr - digits_);
    }
    parts_ = {bytesOf(rawValue(envelope.kind)),
              bytesOf(session_),
              bytesOf(timestamp_),
              envelope.payload,
              bytesOf(std::string_view(digits_, digitCount)),
              envelope.authNonce ? std::span<const std::uint8_t>(*envelope.authNonce)
                                 : std::span<const std::uint8_t>()};
  }
  AuthenticatedParts(const AuthenticatedParts&) = delete;
  AuthenticatedParts& operator=(const AuthenticatedParts&) = delete;

  std::span<const std::span<const std::uint8_t>> all() const { return parts_; }

 private:
  std::string session_;
  std::string timestamp_;
  char digits_[24] = {};
  std::array<std::span<const std::uint8_t>, 6> parts_;
};

crypto::Sha256Digest authenticationTag(const Bytes& key, const DataChannelEnvelope& envelope) {
  const AuthenticatedParts parts(envelope);
  return crypto::hmacSha256(key, parts.all());
}

std::optional<DataChannelEnvelope> signWithKey(const DataChannelEnvelope& envelope,
                                               const Bytes& key, std::uint64_t counter,
                                               const Nonce& nonce) {
  DataChannelEnvelope copy = envelope;
  copy.authCounter = counter;
  copy.authNonce = Bytes(nonce.begin(), nonce.end());
  copy.authTag.reset();
  const auto tag = authenticationTag(key, copy);
  copy.authTag = Bytes(tag.begin(), tag.end());
  return copy;
}

}  // namespace

std::optional<Bytes> keyFromTokenHex(std::string_view sessionTokenHex) {
  const std::string_view text = trimmed(sessionTokenHex);
  if (text.empty()) return std::nullopt;
  return hexDecode(text);  // odd length or a non-hex character: no key
}

std::string timestampText(Date timestamp) {
  const double unixSeconds = timestamp.secondsSince2001 + Date::kUnixEpochOffset;
  // Fixed notation with no precision gives the shortest text that reads back to the same double
  // (nearest on ties), never an exponent. Large enough for any finite double.
  char buffer[400];
  const auto result =
      std::to_chars(std::begin(buffer), std::end(buffer), unixSeconds, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (std::isfinite(unixSeconds) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

Bytes authenticatedBytes(const DataChannelEnvelope& envelope) {
  const AuthenticatedParts parts(envelope);
  Bytes out;
  for (const auto part : parts.all()) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::optional<DataChannelEnvelope> authenticateWithNonce(const DataChannelEnvelope& envelope,
                                                         std::string_view sessionTokenHex,
                                                         std::uint64_t counter,
                                                         const Nonce& nonce) {
  const auto key = keyFromTokenHex(sessionTokenHex);
  if (!key) return std::nullopt;
  return signWithKey(envelope, *key, counter, nonce);
}

}  // namespace control_channel_auth

std::optional<DataChannelEnvelope> DataChannelEnvelope::authenticated(
    std::string_view sessionTokenHex, std::uint64_t counter) const {
  using namespace control_channel_auth;
  const auto key = keyFromTokenHex(sessionTokenHex);
  if (!key) return std::nullopt;
  Nonce nonce{};
  try {
    const Bytes drawn = crypto::randomBytes(kNonceBytes);
    std::copy(drawn.begin(), drawn.end(), nonce.begin());
  } catch (const std::exception&) {
    // A failed random source must not yield a predictable nonce; the send fails instead.
    return std::nullopt;
  }
  return signWithKey(*this, *key, counter, nonce);
}

bool DataChannelEnvelope::hasValidAuthentication(std::string_view sessionTokenHex) const {
  using namespace control_channel_auth;
  if (!authCounter || !authNonce || !authTag) return false;
  const auto key = keyFromTokenHex(sessionTokenHex);
  if (!key) return false;
  if (authNonce->size() != kNonceBytes || authTag->size() != kTagBytes) return false;
  if (*authCounter == 0) return false;
  try {
    // The tag is never among the authenticated bytes, so no tag-less copy is needed.
    const auto expected = authenticationTag(*key, *this);
    return crypto::constantTimeEquals(expected, *authTag);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace norvane
