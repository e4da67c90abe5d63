/*
 * Settles the sender's fingerprint, protocol version and signature of a decoded message in one
 * fixed order. check first rewrites the claimed fingerprint in the message it was given, so the
 * signature is then verified over an envelope that holds the key-derived value.
 */
#include "shared_protocol/signaling/signaling_message_intake.h"

#include "crypto/crypto.h"

namespace norvane {

bool SignalingMessageIntake::normalizeSenderFingerprint(VersionedSignalingMessage& message,
                                                        bool enforceSignedMessages) {
  if (!enforceSignedMessages || !message.senderPublicKey) return false;
  std::string derived = crypto::publicKeyFingerprint(*message.senderPublicKey);
  auto& claimed = message.envelope.sender.publicKeyFingerprint;
  // Exact comparison: an upper-case claim of the same digits counts as different.
  const bool mismatch = claimed && !claimed->empty() && *claimed != derived;
  // The comparison has to come first, since this overwrites the claim. An absent or empty claim is
  // filled in too, but does not count as a mismatch.
  claimed = std::move(derived);
  return mismatch;
}

bool SignalingMessageIntake::verifySignalingMessage(const VersionedSignalingMessage& message,
                                                    bool enforceSignedMessages) {
  if (!enforceSignedMessages) return true;
  if (!message.senderPublicKey || !message.signature) return false;
  // After check this comparison finds the derived value; it matters to callers that verify a
  // message without normalising it first.
  const auto& claimed = message.envelope.sender.publicKeyFingerprint;
  if (claimed && !claimed->empty() &&
      *claimed != crypto::publicKeyFingerprint(*message.senderPublicKey)) {
    return false;
  }
  Bytes signedBytes;
  // An envelope that cannot be encoded has no signed bytes to verify, so it counts as a failed
  // signature instead of throwing out of check.
  try {
    signedBytes = message.unsignedPayloadData();
  } catch (const json::EncodingError&) {
    return false;
  }
  return crypto::verifyP256Signature(*message.signature, signedBytes, *message.senderPublicKey);
}

SignalingMessageIntake::Result SignalingMessageIntake::check(
    VersionedSignalingMessage& message, bool enforceSignedMessages,
    std::int64_t supportedProtocolVersion) {
  Result result;
  result.fingerprintMismatch = normalizeSenderFingerprint(message, enforceSignedMessages);
  if (message.minimumProtocolVersion > supportedProtocolVersion) {
    result.outcome = Outcome::unsupportedVersion;
  } else if (!verifySignalingMessage(message, enforceSignedMessages)) {
    result.outcome = Outcome::badSignature;
  }
  return result;
}

}  // namespace norvane
