#pragma once

// A signed candidate for a session nobody has, from a key made for it alone: the smallest message
// a stranger can have the host verify, and one id for a key the host has never seen.

#include <string>

#include "crypto/crypto.h"
#include "json/json.h"
#include "permissions/p256_signing_key.h"
#include "shared_protocol/signaling/signaling_message.h"

namespace norvane::bench {

// Its JSON body, sent at `sentAt`; `n` tells candidates apart.
inline std::string oneKeyCandidate(int n, Date sentAt = Date::now()) {
  const P256SigningKey key = P256SigningKey::generate();
  const Bytes publicKey = key.publicKeyX963();
  const Uuid session = Uuid::random();
  VersionedSignalingMessage m;
  m.minimumProtocolVersion = 1;
  m.envelope.id = Uuid::random();
  m.envelope.protocolVersion = 1;
  m.envelope.sentAt = sentAt;
  m.envelope.sessionID = session;
  m.envelope.sender = SignalingPeer{Uuid::random(), QuellbrookRole::client, "Filler",
                                    crypto::publicKeyFingerprint(publicKey)};
  m.envelope.event = SignalingEvent::iceCandidate(ICECandidateMessage{
      session, "0", 0, "candidate:" + std::to_string(n) + " 1 udp 1 192.0.2.1 9 typ host"});
  m.senderPublicKey = publicKey;
  m.signature = key.sign(m.unsignedPayloadData());
  return json::encodeCompact(m);
}

}  // namespace norvane::bench
