/*
 * Checks how a fingerprint string becomes a stable UUID, and how the peer, host and client records
 * travel through JSON. The derivation trims the input, requires 64 characters and formats the
 * first 32 hex digits as an upper-case UUID, giving nullopt when a step fails. Host and client
 * records share that derivation, so one fingerprint yields one id on both sides. The JSON tests
 * compare exact text, decode it back to an equal record, then alter single keys to see which
 * changes are tolerated and which raise an error of a given kind.
 */
#include <gtest/gtest.h>

#include "shared_models/identity_models.h"

namespace norvane {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The digits mix both cases so that the expected UUID shows upper-casing: the trailing half
// FEDCBA9876543210 stays, while the leading abcdef becomes ABCDEF.
const std::string kHex32 = "0123456789abcdefFEDCBA9876543210";
const std::string kHex32Uuid = "01234567-89AB-CDEF-FEDC-BA9876543210";

TEST(StableUUID, DerivedFromTheFirst32HexDigits) {
  struct Case {
    const char* name;
    std::string fingerprint;
    std::optional<std::string> expected;
  };
  const std::string aaaa = "AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA";
  // Length is counted in user-perceived characters, not bytes or code points. 32 digits, 31
  // letters and "e" plus a combining accent make 64 and pass, as do 32 + 30 + CR LF + "b". Sixteen
  // two-byte letters after 32 digits fill 64 bytes but make only 48 characters, so that input
  // fails. Only the first 32 characters must be hex; the rest count towards the length alone.
  const Case cases[] = {
      {"lower case", repeat("a", 64), aaaa},
      {"upper case", repeat("A", 64), aaaa},
      {"surrounded by blanks and line breaks", " \t\r\n" + repeat("a", 64) + "\n  ", aaaa},
      {"no-break space and line separator trimmed", "\u00a0" + repeat("a", 64) + "\u2028", aaaa},
      {"zeros get no version bits", repeat("0", 64), "00000000-0000-0000-0000-000000000000"},
      {"mixed case digits", kHex32 + repeat("f", 32), kHex32Uuid},
      {"last half is never read", kHex32 + repeat("g", 15) + " " + repeat("g", 16), kHex32Uuid},
      {"shared first half", kHex32 + repeat("0", 32), kHex32Uuid},
      {"precomposed letter in the last half", kHex32 + repeat("a", 31) + "\u00e9", kHex32Uuid},
      {"combining sequence is one character", kHex32 + repeat("a", 31) + "e\u0301", kHex32Uuid},
      {"CR LF inside is one character", kHex32 + repeat("a", 30) + "\r\nb", kHex32Uuid},
      {"63 digits", repeat("a", 63), std::nullopt},
      {"65 digits", repeat("a", 65), std::nullopt},
      {"empty", "", std::nullopt},
      {"only whitespace", "   \n", std::nullopt},
      {"g in the first half", "aaaag" + repeat("a", 59), std::nullopt},
      {"blank in the first half", "aaaa " + repeat("a", 59), std::nullopt},
      {"combining mark on a first-half digit", "a\u0301" + repeat("a", 63), std::nullopt},
      {"sign forms are not hex", "+a" + repeat("a", 62), std::nullopt},
      {"minus zero is not hex", "-0" + repeat("a", 62), std::nullopt},
      {"zero-width space is not trimmed", repeat("a", 64) + "\u200b", std::nullopt},
      {"ill-formed UTF-8", repeat("a", 63) + "\xff", std::nullopt},
      {"64 bytes but fewer characters", kHex32 + repeat("\u00e9", 16), std::nullopt},
      {"full-width digits are not hex", "\uff10" + repeat("a", 63), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = stableUUID(c.fingerprint);
    EXPECT_EQ(id.has_value(), c.expected.has_value());
    // Expectations don't stop the test, so this guard keeps a presence mismatch, already reported
    // above, from dereferencing an empty optional.
    if (id && c.expected) {
      EXPECT_EQ(id->toString(), *c.expected);
    }
  }
}

TEST(StableUUID, HostAndClientAgree) {
  const std::string fp = "4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0";
  // The UUID is the first 32 digits regrouped as 8-4-4-4-12 and upper-cased, with no version or
  // variant bits forced in.
  EXPECT_EQ(HostIdentity::stableID(fp)->toString(), "4701004D-2A59-65CE-F850-5DE292FC1068");
  EXPECT_EQ(HostIdentity::stableID(fp), ClientIdentity::stableID(fp));
  EXPECT_EQ(HostIdentity::stableID("short"), std::nullopt);
}

// Leaves the optional last-seen date empty, so callers start from the form in which that key is
// absent. The .25 fraction is exact in binary, so its JSON text can be compared literally.
TrustedPeer samplePeer() {
  return TrustedPeer{*Uuid::fromString("C4A1D2E3-F405-4617-A829-3B4C5D6E7F80"),
                     "Ana’s iPhone",
                     "4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0",
                     Date{787654321.25},
                     std::nullopt,
                     false};
}

TEST(IdentityJson, TrustedPeerOmitsAbsentLastSeenAndRoundTrips) {
  TrustedPeer peer = samplePeer();
  const std::string text = json::encodeCompact(peer);
  EXPECT_EQ(text,
            R"({"id":"C4A1D2E3-F405-4617-A829-3B4C5D6E7F80","displayName":"Ana’s iPhone",)"
            R"("fingerprint":"4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0",)"
            R"("trustedAt":787654321.25,"isRevoked":false})");
  EXPECT_EQ(json::decodeText<TrustedPeer>(text), peer);

  // Three changes that must not alter the decoded peer: an explicit null counts as an absent
  // optional, the id is read in either case, and an unknown key is ignored.
  json::Json j = json::parse(text);
  j["lastSeenAt"] = nullptr;
  j["id"] = "c4a1d2e3-f405-4617-a829-3b4c5d6e7f80";
  j["futureField"] = {1, 2};
  EXPECT_EQ(json::decode<TrustedPeer>(j), peer);

  peer.lastSeenAt = Date{-86400};
  peer.isRevoked = true;
  const std::string seen = json::encodeCompact(peer);
  // Matching the tail up to the closing brace also fixes the key order, and shows that a whole,
  // negative number of seconds is written without a fraction.
  EXPECT_NE(seen.find(R"("lastSeenAt":-86400,"isRevoked":true})"), std::string::npos);
  EXPECT_EQ(json::decodeText<TrustedPeer>(seen), peer);
}

TEST(IdentityJson, RequiredKeysAndTypes) {
  const json::Json peer = json::parse(json::encodeCompact(samplePeer()));
  struct Case {
    const char* key;
    json::Json value;  // null means: remove the key
    json::DecodingErrorKind kind;
  };
  // The kinds separate three failures: a required key that is gone, a value of the wrong JSON
  // type, and a string of the right type with unusable content. The UUID without hyphens belongs
  // to the last group. Numbers are not read from strings, nor is 0 taken as false, and being
  // optional does not excuse lastSeenAt from having the right type.
  const Case cases[] = {
      {"isRevoked", nullptr, json::DecodingErrorKind::keyNotFound},
      {"id", "not-a-uuid", json::DecodingErrorKind::dataCorrupted},
      {"id", "C4A1D2E3F4054617A8293B4C5D6E7F80", json::DecodingErrorKind::dataCorrupted},
      {"trustedAt", "787654321", json::DecodingErrorKind::typeMismatch},
      {"isRevoked", 0, json::DecodingErrorKind::typeMismatch},
      {"fingerprint", nullptr, json::DecodingErrorKind::keyNotFound},
      {"lastSeenAt", "yesterday", json::DecodingErrorKind::typeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case edits its own copy, so a removed or replaced key does not leak into the next case.
    json::Json j = peer;
    if (c.value.is_null()) {
      j.erase(c.key);
    } else {
      j[c.key] = c.value;
    }
    try {
      json::decode<TrustedPeer>(j);
      // Without this line, a decode that wrongly succeeds would skip the catch block and the case
      // would pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

TEST(IdentityJson, HostAndClientIdentities) {
  const HostIdentity host{Uuid{}, "Studio",         "Linux PC", "Debian 12",
                          "1.0",  repeat("ab", 32), Date{0}};
  const std::string text = json::encodeCompact(host);
  EXPECT_EQ(
      text,
      R"({"id":"00000000-0000-0000-0000-000000000000","displayName":"Studio","modelName":"Linux PC",)"
      R"("osVersion":"Debian 12","appVersion":"1.0","publicKeyFingerprint":")" +
          repeat("ab", 32) + R"(","createdAt":0})");
  EXPECT_EQ(json::decodeText<HostIdentity>(text), host);
  HostIdentity later = host;
  // A millisecond is enough to make two hosts differ, so equality takes in createdAt without
  // rounding it to whole seconds.
  later.createdAt = Date{0.001};
  EXPECT_NE(later, host);

  // The id is random on each run, so this record is checked by round trip instead of against fixed
  // text.
  const ClientIdentity client{Uuid::random(), "Pad", "Tablet", "17.0", "2.1", ""};
  EXPECT_EQ(json::decodeText<ClientIdentity>(json::encodeCompact(client)), client);
  json::Json j = json::parse(json::encodeCompact(client));
  j.erase("deviceModel");
  EXPECT_THROW(json::decode<ClientIdentity>(j), json::DecodingError);
}

}  // namespace
}  // namespace norvane
