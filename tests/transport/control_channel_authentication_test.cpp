/*
 * Checks how a control envelope is signed and verified, from the token text down to the bytes
 * under the tag. Most tests start from one fixed unsigned envelope: signing returns a copy
 * carrying a counter, a nonce and a tag, and verification takes the token text again and judges
 * that copy. Tests that expect a refusal change one thing at a time, so a failure points at a
 * single rule. The last two tests cover the decimal text of the timestamp, which is part of the
 * signed bytes and so must come out the same on both sides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "envelope_test_support.h"
#include "transport/control_channel_authentication.h"

namespace norvane {
namespace {

namespace auth = control_channel_auth;
using testing::bytesOf;
using testing::hexBytes;
using testing::kSession;
using testing::kToken;
using testing::textOf;

// The three trailing empty fields are counter, nonce and tag, in that order. The time counts
// seconds from 2001, and its .25 is exact in binary, so no rounding enters before signing.
DataChannelEnvelope sample() {
  return DataChannelEnvelope{DataChannelMessageKind::terminalInput,
                             kSession,
                             Date{787654321.25},
                             bytesOf(R"({"data":"bHM="})"),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
}

// Two calls with the same counter still give different envelopes, because each signing draws a new
// nonce. Keep the result in a variable when a test needs the same envelope twice.
DataChannelEnvelope signedSample(std::uint64_t counter = 5) {
  return sample().authenticated(kToken, counter).value();
}

TEST(ControlChannelAuthKey, TokenTextGivesTheBytesItSpells) {
  const Bytes expected = hexBytes(kToken);
  std::string upper = kToken;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The last text puts a no-break space (U+00A0) in front and a line separator (U+2028) behind, so
  // trimming has to know Unicode white space and not just ASCII.
  for (const std::string& text : {kToken, upper, "  " + kToken, kToken + "\n",
                                  "\t" + kToken + " \r\n", "\xC2\xA0" + kToken + "\xE2\x80\xA8"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(auth::keyFromTokenHex(text), expected);
  }
  // Two digits make one byte, in either case: "0a" gives 0x0a and "Ff" gives 0xff. The parser sets
  // no 32-byte minimum.
  EXPECT_EQ(auth::keyFromTokenHex("0aFf"), (Bytes{0x0a, 0xff}));  // any even length
}

TEST(ControlChannelAuthKey, UnusableTokenTextsGiveNoKeySoNothingSignsOrVerifies) {
  // Signed with the good token, so the later refusals can only come from the token text under
  // test.
  const DataChannelEnvelope valid = signedSample();
  // Trimming stops at the ends, so the space inside "ab cd" is an error. "0x00" and "+f+f" have
  // even lengths and would pass a number parser that accepts prefixes or signs. The last text is
  // four non-ASCII bytes, again an even count, so length alone does not reject it.
  for (const std::string& text :
       std::vector<std::string>{"", "   ", "\n", "abc", "0g", "ab cd", "0x00", "+f+f", kToken + "0",
                                kToken.substr(0, 63) + "z", std::string("\xC3\xA9\xC3\xA9")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(auth::keyFromTokenHex(text));
    EXPECT_FALSE(sample().authenticated(text, 1));
    EXPECT_FALSE(valid.hasValidAuthentication(text));
  }
}

TEST(ControlChannelAuthSigning, FillsCounterFreshNonceAndTagAndVerifies) {
  // Both use counter 9 on equal content, which leaves the nonce as the only source of the
  // differences checked below.
  const auto a = signedSample(9);
  const auto b = signedSample(9);
  for (const auto* e : {&a, &b}) {
    EXPECT_EQ(e->authCounter, 9u);
    // Has to be an ASSERT: the next lines dereference both optionals.
    ASSERT_TRUE(e->authNonce && e->authTag);
    EXPECT_EQ(e->authNonce->size(), 12u);
    EXPECT_EQ(e->authTag->size(), 32u);
    EXPECT_TRUE(e->hasValidAuthentication(kToken));
    // The rest of the envelope is untouched.
    EXPECT_EQ(e->kind, sample().kind);
    EXPECT_EQ(e->sessionID, sample().sessionID);
    EXPECT_EQ(e->timestamp, sample().timestamp);
    EXPECT_EQ(e->payload, sample().payload);
  }
  EXPECT_NE(a.authNonce, b.authNonce);
  EXPECT_NE(a.authTag, b.authTag);
  const json::Json wire = json::parse(textOf(a.wireEncode()));
  // Base64 writes 4 characters per 3 bytes: 12 nonce bytes give 16, and 32 tag bytes need 11
  // groups, so 44 with padding.
  EXPECT_EQ(wire.at("authNonce").get<std::string>().size(), 16u);
  EXPECT_EQ(wire.at("authTag").get<std::string>().size(), 44u);
}

// Signing an already signed envelope must replace the old counter, nonce and tag and not cover
// them. If they leaked into the signed bytes, the final verification would fail.
TEST(ControlChannelAuthSigning, ResigningReplacesEarlierAuthentication) {
  const auto first = signedSample(3);
  const auto second = first.authenticated(kToken, 4).value();
  EXPECT_EQ(second.authCounter, 4u);
  EXPECT_NE(second.authNonce, first.authNonce);
  EXPECT_TRUE(second.hasValidAuthentication(kToken));
}

TEST(ControlChannelAuthSigning, SessionlessPongCoversKindTimePayloadCounterAndNonceOnly) {
  DataChannelEnvelope pong{DataChannelMessageKind::pong,
                           std::nullopt,
                           Date{787654321.0},
                           bytesOf("{}"),
                           std::nullopt,
                           std::nullopt,
                           std::nullopt};
  // A fixed nonce makes the signed bytes predictable; the ordinary signing call would draw a
  // random one.
  const auto nonce = auth::Nonce{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const auto signedPong = auth::authenticateWithNonce(pong, kToken, 7, nonce).value();
  // The parts are joined without separators: kind, time, payload, counter. The time is the
  // 1970-based value, 787654321 + 978307200 = 1765961521, written with ".0". The nonce follows as
  // 12 raw bytes, not as text.
  Bytes expected = bytesOf("pong1765961521.0{}7");
  expected.insert(expected.end(), nonce.begin(), nonce.end());
  EXPECT_EQ(auth::authenticatedBytes(signedPong), expected);
  // Unsigned envelopes contribute neither counter nor nonce.
  EXPECT_EQ(auth::authenticatedBytes(pong), bytesOf("pong1765961521.0{}"));
}

TEST(ControlChannelAuthVerify, MalformedAuthenticationIsRejected) {
  const auto good = signedSample();
  // Each entry damages one part of a valid envelope. The length cases sit one byte either side of
  // 12 and 32, so a check for "at least" or "at most" would be caught.
  const std::vector<std::pair<const char*, std::function<void(DataChannelEnvelope&)>>> breakers = {
      {"no counter", [](auto& e) { e.authCounter.reset(); }},
      {"no nonce", [](auto& e) { e.authNonce.reset(); }},
      {"no tag", [](auto& e) { e.authTag.reset(); }},
      {"nonce 11 bytes", [](auto& e) { e.authNonce->pop_back(); }},
      {"nonce 13 bytes", [](auto& e) { e.authNonce->push_back(0); }},
      {"tag 31 bytes", [](auto& e) { e.authTag->pop_back(); }},
      {"tag 33 bytes", [](auto& e) { e.authTag->push_back(0); }},
      {"empty tag", [](auto& e) { e.authTag->clear(); }},
  };
  for (const auto& [name, breakIt] : breakers) {
    SCOPED_TRACE(name);
    auto e = good;
    breakIt(e);
    EXPECT_FALSE(e.hasValidAuthentication(kToken));
  }
}

// Signing does not refuse counter 0, so the rule that counters start at 1 is enforced on the
// verifying side.
TEST(ControlChannelAuthVerify, CounterZeroGetsATagButNeverVerifies) {
  const auto zero = sample().authenticated(kToken, 0).value();
  ASSERT_TRUE(zero.authTag);
  EXPECT_EQ(zero.authTag->size(), 32u);
  EXPECT_FALSE(zero.hasValidAuthentication(kToken));
}

TEST(ControlChannelAuthVerify, ChangingAnyAuthenticatedByteAfterSigningFails) {
  const auto good = signedSample();
  // Lengths stay right in all the nonce and tag cases, so the refusal comes from the comparison
  // and not from a size check. The payload case flips a bit in the first "a" of "data".
  const std::vector<std::pair<const char*, std::function<void(DataChannelEnvelope&)>>> tamperers = {
      {"kind", [](auto& e) { e.kind = DataChannelMessageKind::terminalResize; }},
      {"session dropped", [](auto& e) { e.sessionID.reset(); }},
      {"session changed", [](auto& e) { e.sessionID = Uuid::random(); }},
      // One step of the 1970-based value the text is made from (a step of the wire value can vanish
      // when the epoch offset is added, and then the text and the tag stay the same).
      {"timestamp by one step",
       [](auto& e) {
         // Near 1765961521 neighbouring doubles lie about 0.00000024 s apart. The 2001-based value
         // is smaller and has a finer step, so this change survives the conversion there and back.
         e.timestamp = Date::fromUnixSeconds(std::nextafter(e.timestamp.unixSeconds(), 0.0));
       }},
      {"timestamp by a second", [](auto& e) { e.timestamp = e.timestamp.addingSeconds(1); }},
      {"payload byte", [](auto& e) { e.payload[3] ^= 0x01; }},
      {"payload extended", [](auto& e) { e.payload.push_back(' '); }},
      {"counter", [](auto& e) { *e.authCounter += 1; }},
      {"nonce byte", [](auto& e) { (*e.authNonce)[0] ^= 0x80; }},
      {"tag first byte", [](auto& e) { e.authTag->front() ^= 0x01; }},
      {"tag last byte", [](auto& e) { e.authTag->back() ^= 0x01; }},
  };
  for (const auto& [name, tamper] : tamperers) {
    SCOPED_TRACE(name);
    auto e = good;
    tamper(e);
    EXPECT_FALSE(e.hasValidAuthentication(kToken));
  }
  // Sixty-four "a" digits form a well-formed 32-byte key, so this refusal is about the key's
  // value, not its format.
  EXPECT_FALSE(good.hasValidAuthentication(std::string(64, 'a')));
  EXPECT_TRUE(good.hasValidAuthentication(kToken));
}

TEST(ControlChannelAuthVerify, KeyOrderAndWhiteSpaceOfTheJsonDoNotMatter) {
  // The tag covers the decoded fields and not the JSON text, so a peer may lay out the object as
  // it likes. The loop below writes the keys in reverse order with extra spaces and line breaks.
  const auto good = signedSample(10000);
  const json::Json parsed = json::parse(textOf(good.wireEncode()));
  std::string reordered = "{\n";
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    reordered += "  \"" + *it + "\" :  " + json::writeCompact(parsed.at(*it)) +
                 (it + 1 == keys.rend() ? "\n" : ",\n");
  }
  reordered += "}";
  const auto decoded = DataChannelEnvelope::wireDecode(reordered);
  EXPECT_EQ(decoded, good);
  EXPECT_TRUE(decoded.hasValidAuthentication(kToken));
}

TEST(ControlChannelAuthKinds, SenderAuthenticatesExactlyTheCommandAndDataKinds) {
  const std::set<std::string_view> expected = {
      "inputCommand",      "displaySwitch",   "chatMessage",    "fileTransfer",  "qualityAdjust",
      "setActiveDisplays", "requestKeyframe", "unlockPassword", "clipboardSync", "clipboardRequest",
      "terminalOpen",      "terminalInput",   "terminalResize", "terminalClose"};
  std::set<std::string_view> actual;
  // Walking all kinds also catches a newly added one: if the sender signs it, the sets differ
  // until the list above is updated.
  for (auto kind : allCases<DataChannelMessageKind>()) {
    if (auth::isAuthenticatedBySender(kind)) actual.insert(rawValue(kind));
  }
  EXPECT_EQ(actual, expected);
}

TEST(ControlChannelAuthTimestampText, ShortestPositionalFormWithAFraction) {
  // In the fourth case, adding the 1970 offset lands where doubles are coarser, so .1234568
  // becomes .123457. The last three cases reach the epoch and go below it, where the text gets a
  // minus sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {787654321.0, "1765961521.0"},
      {787654321.5, "1765961521.5"},
      {787654321.1, "1765961521.1"},
      {787654321.1234568, "1765961521.123457"},
      {787654322.0000002, "1765961522.0000002"},
      {21692800.0, "1000000000.0"},  // where a general formatter switches to an exponent
      {999999999999.0 - 978307200.0 + 1.0, "1000000000000.0"},
      {-978307199.0, "1.0"},
      {-978307200.0, "0.0"},
      {-978307201.5, "-1.5"},
  };
  for (const auto& [wire, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(auth::timestampText(Date{wire}), text);
  }
}

// Independent check through printf: the digits are as few as the smallest %.Ng that reads back.
TEST(ControlChannelAuthTimestampText, MatchesTheShortestRoundTripOverTheFreshnessRange) {
  std::mt19937_64 random(20240611);
  // The exponent is drawn evenly, so each power of ten from 1 to 10^12 gets about 1,670 of the
  // 20,000 samples. Drawing the value itself would hardly ever give a small one.
  std::uniform_real_distribution<double> magnitude(0.0, 12.0);
  for (int i = 0; i < 20000; ++i) {
    const double unixSeconds = std::pow(10.0, magnitude(random));
    const Date date{unixSeconds - Date::kUnixEpochOffset};
    // Read back from the date, because subtracting and adding the offset can round; the text
    // describes this value and not unixSeconds.
    const double value = date.unixSeconds();
    const std::string text = auth::timestampText(date);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const auto dot = text.find('.');
    ASSERT_NE(dot, std::string::npos) << text;
    ASSERT_LT(dot + 1, text.size()) << text;

    // Seventeen significant digits identify any double, so the loop leaves through the break.
    int shortest = 1;
    char buffer[64];
    for (; shortest <= 17; ++shortest) {
      std::snprintf(buffer, sizeof buffer, "%.*g", shortest, value);
      if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string digits;
    for (char c : text) {
      if (c != '.') digits.push_back(c);
    }
    // Leaves only significant digits: "1765961521.5" becomes 17659615215, which is 11 digits, and
    // "1000000000.0" shrinks to 1.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const auto integral = static_cast<int>(dot - (text[0] == '-' ? 1 : 0));
    // A whole number's digits may run past the significant ones (1000000000.0).
    if (value == std::trunc(value)) {
      ASSERT_LE(static_cast<int>(digits.size()), std::max(shortest, integral)) << text;
    } else {
      ASSERT_EQ(static_cast<int>(digits.size()), shortest) << text << " vs " << buffer;
    }
  }
}

}  // namespace
}  // namespace norvane
