#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "shared_models/session_lifecycle.h"
#include "shared_protocol/signaling/signaling_event.h"

namespace norvane {

// One end of a signaling exchange.
struct SignalingPeer {
  Uuid id;
  QuellbrookRole role = QuellbrookRole::client;
  std::optional<std::string> displayName;
  // 64 lowercase hex digits; on receipt replaced by the fingerprint of the carried key.
  std::optional<std::string> publicKeyFingerprint;

  bool operator==(const SignalingPeer&) const = default;
};

// Who sends what to whom, when, for which session.
struct SignalingEnvelope {
  Uuid id;  // new for every message; the receiver's replay check remembers it
  std::int64_t protocolVersion = 0;
  Date sentAt;
  std::optional<Uuid> sessionID;
  SignalingPeer sender;
  std::optional<SignalingPeer> recipient;
  SignalingEvent event;

  SignalingMessageKind kind() const { return event.kind(); }

  bool operator==(const SignalingEnvelope&) const = default;
};

// The unit on a signaling connection: an envelope, the lowest version a receiver needs and, once
// signed, the sender's key (65-byte uncompressed P-256 point) and DER ECDSA signature.
struct VersionedSignalingMessage {
  std::int64_t minimumProtocolVersion = 0;
  SignalingEnvelope envelope;
  std::optional<Bytes> senderPublicKey;
  std::optional<Bytes> signature;

  // The signed bytes: canonical JSON of {"envelope", "minimumProtocolVersion"} (keys sorted
  // case-insensitively with numeric digit runs, no whitespace, "/" escaped, raw UTF-8, shortest
  // doubles). Key and signature never enter them. Throws json::EncodingError for a non-finite
  // double or text that is not valid UTF-8 anywhere in the envelope.
  Bytes unsignedPayloadData() const;

  bool operator==(const VersionedSignalingMessage&) const = default;
};

NORVANE_JSON_RECORD(SignalingPeer, id, role, displayName, publicKeyFingerprint)
NORVANE_JSON_RECORD(SignalingEnvelope, id, protocolVersion, sentAt, sessionID, sender, recipient,
                    event)
NORVANE_JSON_RECORD(VersionedSignalingMessage, minimumProtocolVersion, envelope, senderPublicKey,
                    signature)

}  // namespace norvane
