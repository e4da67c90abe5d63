/*
 * Builds a control channel envelope from command-line options and prints either the bytes that get
 * authenticated or the tag over them. Both commands go through envelopeFromOptions, so the same
 * options describe the same envelope to each. Malformed options throw std::invalid_argument before
 * anything is written to stdout.
 */
#include <algorithm>
#include <charconv>
#include <iostream>
#include <stdexcept>

#include "devtool.h"
#include "json/base64.h"
#include "transport/control_channel_authentication.h"

namespace norvane::devtool {
namespace {

namespace auth = control_channel_auth;

// The whole text must be one number: for "12x" from_chars stops at the x, so the end pointer check
// rejects it. Leading spaces, a plus sign and out-of-range values fail too, as does a minus sign
// for the unsigned counter.
template <class Number>
Number parseNumber(const std::string& text, const char* name) {
  Number value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw std::invalid_argument(std::string("bad ") + name + ": '" + text + "'");
  }
  return value;
}

// The name goes into the error so that the user sees which option was bad; the text itself is not
// repeated.
Bytes parseHex(const std::string& text, const char* name) {
  auto bytes = hexDecode(text);
  if (!bytes) throw std::invalid_argument(std::string("bad hex in ") + name);
  return *bytes;
}

// The envelope described by the options; an empty --session-id or --counter leaves it out.
DataChannelEnvelope envelopeFromOptions(const std::vector<std::string>& args) {
  DataChannelEnvelope envelope;
  const std::string kind = option(args, "--kind");
  const auto parsedKind = enumFromRawValue<DataChannelMessageKind>(kind);
  if (!parsedKind) throw std::invalid_argument("unknown --kind '" + kind + "'");
  envelope.kind = *parsedKind;
  if (const std::string session = option(args, "--session-id"); !session.empty()) {
    envelope.sessionID = Uuid::fromString(session);
    if (!envelope.sessionID) throw std::invalid_argument("bad --session-id '" + session + "'");
  }
  envelope.timestamp = Date{parseNumber<double>(option(args, "--timestamp"), "--timestamp")};
  envelope.payload = parseHex(option(args, "--payload-hex"), "--payload-hex");
  // Presence is judged by the text, not the value, so "--counter 0" sets a counter of zero.
  if (const std::string counter = option(args, "--counter"); !counter.empty()) {
    envelope.authCounter = parseNumber<std::uint64_t>(counter, "--counter");
  }
  // Any length is accepted here; only the tag command insists on kNonceBytes.
  if (const std::string nonce = option(args, "--nonce-hex"); !nonce.empty()) {
    envelope.authNonce = parseHex(nonce, "--nonce-hex");
  }
  return envelope;
}

const char* const kFields =
    "--kind K [--session-id UUID] --timestamp SECONDS_SINCE_2001 --payload-hex HEX [--counter N] "
    "[--nonce-hex HEX]";

const Registration authBytes(
    {"envelope", "auth-bytes"},
    std::string("envelope auth-bytes ") + kFields + "  (prints the authenticated bytes, hex)",
    [](const std::vector<std::string>& args) {
      writeStdout(hexEncode(auth::authenticatedBytes(envelopeFromOptions(args))) + "\n");
      return 0;
    });

const Registration tag(
    {"envelope", "tag"},
    std::string("envelope tag ") + kFields + " --token HEX  (prints the HMAC-SHA256 tag, hex)",
    [](const std::vector<std::string>& args) {
      const DataChannelEnvelope envelope = envelopeFromOptions(args);
      // The size check must come before the copy below, because Nonce has a fixed size and a
      // longer input would write past its end.
      if (!envelope.authCounter || !envelope.authNonce ||
          envelope.authNonce->size() != auth::kNonceBytes) {
        throw std::invalid_argument("tag needs --counter and a 12-byte --nonce-hex");
      }
      auth::Nonce nonce{};
      std::copy(envelope.authNonce->begin(), envelope.authNonce->end(), nonce.begin());
      // Counter and nonce come from the options instead of being generated, so the same input
      // gives the same tag and can be compared with another implementation's.
      const auto signedEnvelope = auth::authenticateWithNonce(envelope, option(args, "--token"),
                                                              *envelope.authCounter, nonce);
      // An unusable token ends with status 1 and a message, unlike bad options, which throw.
      if (!signedEnvelope) {
        std::cerr << "norvane-devtool: the token text gives no key\n";
        return 1;
      }
      writeStdout(hexEncode(*signedEnvelope->authTag) + "\n");
      return 0;
    });

}  // namespace
}  // namespace norvane::devtool
