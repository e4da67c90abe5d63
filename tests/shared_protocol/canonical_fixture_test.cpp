/*
 * Replays recorded signaling messages from a JSON-lines fixture through decoding, payload
 * building, signature checking and intake, and compares each step with the recorded answer. Both
 * tests load the same cases; the first uses the project's own crypto code, and the second hands
 * the key, signature and payload to the openssl command. In both, the sender fingerprint is
 * normalized before the signed bytes are built, because the recorded signature_valid refers to the
 * normalized message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "crypto/crypto.h"
#include "json/base64.h"
#include "shared_protocol/signaling/signaling_coder.h"
#include "shared_protocol/signaling/signaling_message_intake.h"
#include "signaling_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::asBytes;
using testing::asText;

// The expected part stays as JSON because its keys vary by case: a message without a sender key
// records no key_fingerprint or signature_valid.
struct FixtureCase {
  std::string name;
  std::string wireJson;
  json::Json expected;
};

std::vector<FixtureCase> loadCanonicalCases() {
  std::istringstream lines(testing::readTextFile(NORVANE_FIXTURES_DIR "/interop/canonical.jsonl"));
  std::vector<FixtureCase> cases;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    json::Json c = json::parse(line);
    cases.push_back({c.at("name").get<std::string>(),
                     c.at("input").at("wire_json").get<std::string>(), c.at("expected")});
  }
  return cases;
}

Bytes hexField(const json::Json& expected, const char* key) {
  auto bytes = hexDecode(expected.at(key).get<std::string>());
  // Bad hex throws, so a damaged fixture is reported as such and not as a payload mismatch.
  if (!bytes) throw std::runtime_error(std::string("bad hex in ") + key);
  return *bytes;
}

SignalingMessageIntake::Outcome outcomeNamed(const std::string& name) {
  if (name == "accepted") return SignalingMessageIntake::Outcome::accepted;
  if (name == "badSignature") return SignalingMessageIntake::Outcome::badSignature;
  if (name == "unsupportedVersion") return SignalingMessageIntake::Outcome::unsupportedVersion;
  throw std::runtime_error("unknown intake outcome " + name);
}

TEST(CanonicalFixture, EveryCaseDecodesSignsAndVerifiesAsRecorded) {
  const auto cases = loadCanonicalCases();
  // With no cases the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(cases.empty());
  // A recorded key outside this set fails the test, so a new expectation in the fixture cannot go
  // unnoticed. Add a key here together with the check that uses it.
  const std::set<std::string> understood = {"kind",
                                            "unsigned_payload_hex",
                                            "unsigned_payload_text",
                                            "key_fingerprint",
                                            "verifier_payload_hex",
                                            "fingerprint_mismatch",
                                            "signature_valid",
                                            "intake_outcome"};
  const JSONSignalingMessageCoder coder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [key, value] : c.expected.items())
      EXPECT_TRUE(understood.count(key)) << "unchecked: " << key;

    const VersionedSignalingMessage decoded = coder.decode(asBytes(c.wireJson));
    EXPECT_EQ(rawValue(decoded.envelope.kind()), c.expected.at("kind").get<std::string>());

    const Bytes unsignedBytes = decoded.unsignedPayloadData();
    EXPECT_EQ(asText(unsignedBytes), asText(hexField(c.expected, "unsigned_payload_hex")));
    EXPECT_EQ(asText(unsignedBytes), c.expected.at("unsigned_payload_text").get<std::string>());

    // Normalization changes its argument, so it works on a copy; decoded is needed unchanged for
    // the later intake check.
    VersionedSignalingMessage normalized = decoded;
    const bool mismatch = SignalingMessageIntake::normalizeSenderFingerprint(normalized, true);
    if (decoded.senderPublicKey) {
      EXPECT_EQ(crypto::publicKeyFingerprint(*decoded.senderPublicKey),
                c.expected.at("key_fingerprint").get<std::string>());
      EXPECT_EQ(mismatch, c.expected.at("fingerprint_mismatch").get<bool>());
      // The signature is checked over the payload rebuilt after normalization, not over
      // unsignedBytes above.
      const Bytes verifierBytes = normalized.unsignedPayloadData();
      EXPECT_EQ(asText(verifierBytes), asText(hexField(c.expected, "verifier_payload_hex")));
      // Stops here when the signature is absent, since the next check dereferences it.
      ASSERT_TRUE(decoded.signature.has_value());
      EXPECT_EQ(
          crypto::verifyP256Signature(*decoded.signature, verifierBytes, *decoded.senderPublicKey),
          c.expected.at("signature_valid").get<bool>());
    } else {
      EXPECT_FALSE(c.expected.contains("key_fingerprint"));
      EXPECT_FALSE(c.expected.contains("signature_valid"));
      EXPECT_FALSE(mismatch);
    }

    VersionedSignalingMessage received = decoded;
    const auto result = SignalingMessageIntake::check(received, true, 1);
    EXPECT_EQ(result.outcome, outcomeNamed(c.expected.at("intake_outcome").get<std::string>()));
    // The intake check takes the message by reference and must leave it exactly as normalizing it
    // directly does.
    EXPECT_EQ(received, normalized);
  }
}

// Our re-encoding, checked by OpenSSL itself: a mistake made both in the writer and in our verifier
// cannot pass this.
TEST(CanonicalFixture, OpensslAgreesWithTheRecordedSignatureResults) {
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("norvane-sigfix-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  const JSONSignalingMessageCoder coder;
  int checked = 0;
  for (const auto& c : loadCanonicalCases()) {
    VersionedSignalingMessage m = coder.decode(asBytes(c.wireJson));
    if (!m.senderPublicKey || !m.signature) continue;
    SCOPED_TRACE(c.name);
    // Must come before the payload is written to msg below, or openssl would verify the bytes from
    // before normalization.
    SignalingMessageIntake::normalizeSenderFingerprint(m, true);
    testing::writeFile(d + "/pub.der", asText(testing::p256SpkiFromX963(*m.senderPublicKey)));
    testing::writeFile(d + "/sig", asText(*m.signature));
    testing::writeFile(d + "/msg", asText(m.unsignedPayloadData()));
    // openssl hashes msg itself, so the file holds the payload and not its digest. Exit status 0
    // means the signature verified; 2>&1 puts error text into the failure message.
    const auto r =
        testing::runCommand("openssl dgst -sha256 -verify " + d +
                            "/pub.der -keyform DER -signature " + d + "/sig " + d + "/msg 2>&1");
    EXPECT_EQ(r.status == 0, c.expected.at("signature_valid").get<bool>()) << r.output;
    ++checked;
  }
  // Cases without a key or signature are skipped, so this makes sure that at least one was really
  // verified.
  EXPECT_GT(checked, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvane
