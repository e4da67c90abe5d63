/*
 * Checks how an incoming signaling message is judged by its version, sender key and signature. The
 * fixture puts the key's fingerprint in the sender and signs the unsigned payload; tests then
 * alter the message or its JSON text and compare the outcome. Wire tests use receive(), which
 * decodes before checking, while others pass a message straight to the check. The last test
 * exchanges keys, signatures and bytes with the openssl command line. Payload fields have to be
 * settled before signing, except where a test wants a stale signature.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "crypto/crypto.h"
#include "json/base64.h"
#include "shared_protocol/signaling/signaling_coder.h"
#include "shared_protocol/signaling/signaling_message_intake.h"
#include "signaling_samples.h"
#include "signaling_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Outcome = SignalingMessageIntake::Outcome;
using testing::asBytes;
using testing::asText;
using testing::sampleMessage;

// Only the first occurrence changes. A missing pattern throws, because returning the text
// untouched would leave a test comparing the canonical form with itself.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
  const auto pos = text.find(from);
  if (pos == std::string::npos) throw std::runtime_error("missing: " + from);
  return text.replace(pos, from.size(), to);
}

// The wire form of an arbitrary JSON text of the unsigned message, with key and signature added.
std::string wireWith(const std::string& unsignedText, const Bytes& key, const Bytes& signature) {
  // The last character, the closing brace, is dropped so that two members can be appended: {"a":1}
  // turns into {"a":1,"senderPublicKey":"...","signature":"..."}. The text must therefore end in
  // its brace and hold at least one member, or the added comma makes invalid JSON.
  return unsignedText.substr(0, unsignedText.size() - 1) + R"(,"senderPublicKey":")" +
         base64Encode(key) + R"(","signature":")" + base64Encode(signature) + R"("})";
}

// Follows the receiver's path from bytes to verdict. The message sits in a named variable because
// the check can rewrite its sender fingerprint. The final argument, 1, is the version limit: a
// message whose minimum is 2 is refused.
SignalingMessageIntake::Result receive(const std::string& wire, bool enforce = true) {
  VersionedSignalingMessage m = JSONSignalingMessageCoder().decode(asBytes(wire));
  return SignalingMessageIntake::check(m, enforce, 1);
}

class SignedMessageTest : public ::testing::Test {
 protected:
  // A message as a sender prepares it: key-derived fingerprint in the sender, key attached.
  VersionedSignalingMessage prepared(SignalingEvent event) const {
    auto m = sampleMessage(std::move(event));
    // The fingerprint belongs to the signed payload, so it has to be in place before signing. The
    // key and the signature do not: wireWith() adds both to the unsigned text.
    m.envelope.sender.publicKeyFingerprint = crypto::publicKeyFingerprint(signer.publicKey());
    m.senderPublicKey = signer.publicKey();
    return m;
  }
  VersionedSignalingMessage signedMessage(SignalingEvent event) const {
    auto m = prepared(std::move(event));
    m.signature = signer.sign(m.unsignedPayloadData());
    return m;
  }

  testing::TestSigner signer;
};

TEST_F(SignedMessageTest, EverySignedEventIsAccepted) {
  // Each kind is encoded and decoded again before the check, so acceptance also shows that
  // re-encoding the decoded message gives back the bytes that were signed.
  for (const auto& event : testing::oneEventOfEachKind()) {
    const auto m = signedMessage(event);
    const auto wire = asText(JSONSignalingMessageCoder().encode(m));
    const auto result = receive(wire);
    EXPECT_EQ(result.outcome, Outcome::accepted) << wire;
    EXPECT_FALSE(result.fingerprintMismatch);
  }
}

// A signature is over the receiver's re-encoding: bytes that depart from the canonical form do
// not verify, although they decode to the same message; the canonically signed message verifies
// whatever its wire form.
TEST_F(SignedMessageTest, OnlyCanonicalBytesVerifyWhateverTheWireForm) {
  auto ice =
      prepared(SignalingEvent::iceCandidate({testing::kSessionID, std::string("0"), 0, "cand/1"}));
  // Without a recipient the canonical text has no such member, which lets the first case add it as
  // null without creating a duplicate key.
  ice.envelope.recipient.reset();
  auto ready = prepared(SignalingEvent::sessionReady({testing::kSessionID, std::nullopt, {}}));
  const std::string iceText = asText(ice.unsignedPayloadData());
  const std::string readyText = asText(ready.unsignedPayloadData());
  const std::string sid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

  struct Departure {
    const char* name;
    const VersionedSignalingMessage* message;
    std::string text;
  };
  // The edits reveal the canonical form: absent optionals are omitted, defaulted members are
  // written, UUIDs are upper case, ’ stays unescaped and a solidus is written as \/. For the
  // reordered case the last member is cut off, substr(1) drops the opening brace and the member
  // goes in front: {"a":1,"minimumProtocolVersion":1} becomes {"minimumProtocolVersion":1,"a":1}.
  const Departure departures[] = {
      {"optional written as null", &ice,
       replaceOnce(iceText, R"("sender":{)", R"("recipient":null,"sender":{)")},
      {"unknown key", &ice,
       replaceOnce(iceText, R"(,"minimumProtocolVersion")",
                   R"(,"extra":1,"minimumProtocolVersion")")},
      {"lower-case uuid", &ice, replaceOnce(iceText, sid, "3f2504e0-4f89-41d3-9a0c-0305e82c3301")},
      {"non-ASCII as \\u escape", &ice, replaceOnce(iceText, "’", "\\u2019")},
      {"solidus unescaped", &ice, replaceOnce(iceText, "cand\\/1", "cand/1")},
      {"double with extra digits", &ice, replaceOnce(iceText, "787654321.25", "787654321.250")},
      {"whitespace", &ice,
       replaceOnce(iceText, R"("minimumProtocolVersion":1)", R"("minimumProtocolVersion": 1)")},
      {"members in another order", &ice,
       "{\"minimumProtocolVersion\":1," +
           replaceOnce(iceText, ",\"minimumProtocolVersion\":1}", "}").substr(1)},
      {"byte-order keys", &ice,
       replaceOnce(iceText, R"("sdpMid":"0","sdpMLineIndex":0)",
                   R"("sdpMLineIndex":0,"sdpMid":"0")")},
      {"defaulted member left out", &ready,
       replaceOnce(readyText, R"("supportsHDR10":false,)", "")},
  };
  for (const auto& d : departures) {
    SCOPED_TRACE(d.name);
    const Bytes canonicalSignature = signer.sign(d.message->unsignedPayloadData());
    const Bytes departingSignature = signer.sign(asBytes(d.text));
    // The departing text is a valid wire form of the very same message.
    VersionedSignalingMessage expected = *d.message;
    expected.signature = canonicalSignature;
    EXPECT_EQ(JSONSignalingMessageCoder().decode(
                  asBytes(wireWith(d.text, *d.message->senderPublicKey, canonicalSignature))),
              expected);
    EXPECT_EQ(receive(wireWith(d.text, *d.message->senderPublicKey, canonicalSignature)).outcome,
              Outcome::accepted);
    // This signature covers exactly the unsigned text that was sent, yet it fails, because
    // verification uses the re-encoded message and not the received text.
    EXPECT_EQ(receive(wireWith(d.text, *d.message->senderPublicKey, departingSignature)).outcome,
              Outcome::badSignature);
  }
}

TEST_F(SignedMessageTest, SenderFingerprintIsAlwaysTheKeys) {
  const auto event = testing::oneEventOfEachKind()[0];
  struct Case {
    const char* name;
    std::optional<std::string> signedClaim;
    std::optional<std::string> sentClaim;
    Outcome outcome;
    bool mismatch;
  };
  const std::string own = crypto::publicKeyFingerprint(signer.publicKey());
  std::string upper = own;
  // The cast is required because toupper is undefined for negative values other than EOF. The
  // result differs from own only in its letters, so the mismatch expected below shows that the
  // comparison is case-sensitive.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The signed claim decides the outcome, the sent claim the mismatch flag. The check puts the
  // key's own fingerprint in place before verifying, so signing over own and sending upper is
  // accepted with a mismatch, while a payload signed without a fingerprint fails although it
  // arrives unchanged. An absent or empty claim is no mismatch.
  const Case cases[] = {
      {"signed over the key's fingerprint", own, own, Outcome::accepted, false},
      {"claim altered after signing", own, upper, Outcome::accepted, true},
      {"claim removed after signing", own, std::nullopt, Outcome::accepted, false},
      {"signed without a fingerprint", std::nullopt, std::nullopt, Outcome::badSignature, false},
      {"signed over an empty fingerprint", std::string(), std::string(), Outcome::badSignature,
       false},
      {"signed over another fingerprint", std::string(64, '0'), std::string(64, '0'),
       Outcome::badSignature, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = prepared(event);
    m.envelope.sender.publicKeyFingerprint = c.signedClaim;
    m.signature = signer.sign(m.unsignedPayloadData());
    m.envelope.sender.publicKeyFingerprint = c.sentClaim;
    const auto result = receive(asText(JSONSignalingMessageCoder().encode(m)));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.fingerprintMismatch, c.mismatch);
  }
  // Without normalisation a claim that is not the key's fails on its own.
  auto m = signedMessage(event);
  m.envelope.sender.publicKeyFingerprint = upper;
  EXPECT_FALSE(SignalingMessageIntake::verifySignalingMessage(m, true));
}

TEST_F(SignedMessageTest, VersionKeyAndSignatureRules) {
  const auto event = testing::oneEventOfEachKind()[2];
  auto newer = prepared(event);
  newer.minimumProtocolVersion = 2;
  // Signed after the version was raised, so this signature is valid; tamperedNewer changes the
  // payload afterwards and keeps the stale signature. Both end as unsupportedVersion, so a version
  // that is too new takes precedence over the signature result.
  newer.signature = signer.sign(newer.unsignedPayloadData());
  auto tamperedNewer = newer;
  tamperedNewer.envelope.protocolVersion = 7;

  auto keyOnly = prepared(event);
  auto signatureOnly = signedMessage(event);
  signatureOnly.senderPublicKey.reset();
  auto wrongKey = signedMessage(event);
  wrongKey.senderPublicKey = testing::TestSigner().publicKey();
  auto tampered = signedMessage(event);
  tampered.envelope.sentAt = Date{tampered.envelope.sentAt.secondsSince2001 + 1};
  auto unsignedMessage = sampleMessage(event);
  unsignedMessage.envelope.sender.publicKeyFingerprint = "claimed";
  auto unsignedNewer = unsignedMessage;
  unsignedNewer.minimumProtocolVersion = 2;

  struct Case {
    const char* name;
    VersionedSignalingMessage message;
    bool enforce;
    Outcome outcome;
  };
  // Turning enforcement off excuses a missing or broken signature, but not a minimum version that
  // is too new.
  const Case cases[] = {
      {"newer version, valid signature", newer, true, Outcome::unsupportedVersion},
      {"newer version, broken signature", tamperedNewer, true, Outcome::unsupportedVersion},
      {"key without signature", keyOnly, true, Outcome::badSignature},
      {"signature without key", signatureOnly, true, Outcome::badSignature},
      {"signature by another key", wrongKey, true, Outcome::badSignature},
      {"changed after signing", tampered, true, Outcome::badSignature},
      {"unsigned, enforced", unsignedMessage, true, Outcome::badSignature},
      {"unsigned, not enforced", unsignedMessage, false, Outcome::accepted},
      {"unsigned newer, not enforced", unsignedNewer, false, Outcome::unsupportedVersion},
      {"broken signature, not enforced", tampered, false, Outcome::accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.message;
    EXPECT_EQ(SignalingMessageIntake::check(m, c.enforce, 1).outcome, c.outcome);
    if (!c.enforce) {
      EXPECT_EQ(m, c.message);  // fingerprint left as sent
    }
  }
}

TEST_F(SignedMessageTest, UnencodableMessageCountsAsUnverified) {
  auto m = signedMessage(SignalingEvent::hostBusy({testing::kHostID, std::nullopt, 5.0}));
  // Infinity has no JSON form, so the payload cannot be encoded again for verification. The
  // message is signed first with 5.0, since signing needs an encodable payload. Both calls must
  // report failure instead of letting an exception escape.
  m.envelope.event = SignalingEvent::hostBusy(
      {testing::kHostID, std::nullopt, std::numeric_limits<double>::infinity()});
  EXPECT_FALSE(SignalingMessageIntake::verifySignalingMessage(m, true));
  EXPECT_EQ(SignalingMessageIntake::check(m, true, 1).outcome, Outcome::badSignature);
}

// Keys and signatures made by the openssl tool: our bytes, its signature, our verifier; and our
// bytes checked by its verifier.
TEST(SignedMessageOpenssl, CommandLineSignatureOverOurBytesIsAccepted) {
  const fs::path dir = fs::temp_directory_path() / ("norvane-sigcli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  ASSERT_EQ(testing::runCommand("openssl ecparam -name prime256v1 -genkey -noout -out " + d +
                                "/k.pem 2>&1")
                .status,
            0);
  ASSERT_EQ(testing::runCommand("openssl ec -in " + d + "/k.pem -pubout -outform DER -out " + d +
                                "/pub.der 2>&1")
                .status,
            0);
  const std::string spki = testing::readTextFile(d + "/pub.der");
  ASSERT_GE(spki.size(), 65u);
  // The DER form of a P-256 public key ends in the uncompressed point: the byte 0x04 and two
  // 32-byte coordinates, 65 bytes in all. The size assertion keeps the iterator arithmetic inside
  // the string.
  const Bytes key(spki.end() - 65, spki.end());

  auto m = sampleMessage(
      SignalingEvent::displayLayoutChanged({testing::kSessionID, testing::sampleLayout()}));
  m.envelope.sender.publicKeyFingerprint = crypto::publicKeyFingerprint(key);
  m.senderPublicKey = key;
  testing::writeFile(d + "/msg", asText(m.unsignedPayloadData()));
  ASSERT_EQ(testing::runCommand("openssl dgst -sha256 -sign " + d + "/k.pem -out " + d + "/sig " +
                                d + "/msg 2>&1")
                .status,
            0);
  m.signature = asBytes(testing::readTextFile(d + "/sig"));

  const std::string wire = asText(JSONSignalingMessageCoder().encode(m));
  EXPECT_EQ(receive(wire).outcome, Outcome::accepted);
  // Also accepted after a round trip through another JSON writer (sorted by bytes, "/" unescaped).
  EXPECT_EQ(receive(json::parse(wire).dump()).outcome, Outcome::accepted);

  // For the reverse direction the DER wrapper is rebuilt from the 65 raw key bytes, so openssl has
  // to accept that key form as well as our message bytes.
  testing::writeFile(d + "/pub2.der", asText(testing::p256SpkiFromX963(key)));
  const auto verified =
      testing::runCommand("openssl dgst -sha256 -verify " + d +
                          "/pub2.der -keyform DER -signature " + d + "/sig " + d + "/msg 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.output;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvane
