#pragma once

#include <cstdint>

#include "shared_protocol/signaling/signaling_message.h"

namespace norvane {

// The checks a receiver makes on a decoded signaling message before its replay and clock check:
// fingerprint normalisation, protocol version and signature. Pure functions; the signaling
// service logs and drops according to the result.
struct SignalingMessageIntake {
  enum class Outcome { accepted, unsupportedVersion, badSignature };

  struct Result {
    Outcome outcome = Outcome::accepted;
    // The sender claimed a present, non-empty fingerprint other than its key's (logged, then
    // replaced; the message goes on).
    bool fingerprintMismatch = false;
  };

  SignalingMessageIntake() = delete;

  // When enforcing and a key is carried, replaces the sender's claimed fingerprint by the key's,
  // so everything downstream sees the key-derived one. Returns whether the claim differed.
  static bool normalizeSenderFingerprint(VersionedSignalingMessage& message,
                                         bool enforceSignedMessages);

  // Without enforcement: true. Otherwise needs key and signature, a claimed fingerprint (if any)
  // that matches the key, and a valid signature over the receiver's own canonical re-encoding.
  static bool verifySignalingMessage(const VersionedSignalingMessage& message,
                                     bool enforceSignedMessages);

  // Normalises `message` in place, then rejects a minimum version above the supported one before
  // the signature is examined, then verifies.
  static Result check(VersionedSignalingMessage& message, bool enforceSignedMessages,
                      std::int64_t supportedProtocolVersion);
};

}  // namespace norvane
