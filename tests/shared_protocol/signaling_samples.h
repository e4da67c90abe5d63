/*
 * Builds fixed signaling values, so that tests comparing exact text see the same input on each
 * call. sampleOffer and sampleLayout supply payloads to oneEventOfEachKind, and sampleMessage puts
 * one event into an envelope with fixed id, date and peers. The result has no key or signature; a
 * test that needs them sets them on the returned message.
 */
#pragma once

#include "shared_protocol/signaling/signaling_message.h"

namespace norvane::testing {

// The text must be a valid UUID, because the parse result is dereferenced directly.
inline Uuid uuid(const char* text) {
  return *Uuid::fromString(text);
}

inline const Uuid kSessionID = uuid("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
inline const Uuid kHostID = uuid("9B5C7A10-2E4D-4C61-8F3A-6D2B1E0C9A47");
inline const Uuid kClientID = uuid("C4A1D2E3-F405-4617-A829-3B4C5D6E7F80");
inline const std::string kTokenHex =
    "5f0e3c9a1b7d2e48a6c4f1093b8d7e2a4c6f8e1d3b5a79c0e2f4a6b8d0c1e3f5";

inline SessionOfferMessage sampleOffer() {
  // All optional members are filled. The sdp contains quotes and a slash to exercise escaping, and
  // 495 is binary 111101111, the low nine bits without bit 4.
  return {kSessionID,
          "{\"a\":\"b/c\"}",
          "69733248",
          StreamQualityPreset::quality,
          kTokenHex,
          HostCapabilityFlags{495},
          StreamDynamicRange::hdr10};
}

// The first display fills its optional members and the second leaves two of them empty. Whole and
// fractional sizes are mixed so that both number forms get written.
inline DisplayLayout sampleLayout() {
  DisplayDescriptor main{"1",
                         "Built-in",
                         {{0, 0}, {1728, 1117}},
                         DesktopRect{{0, 0}, {1728, 1084}},
                         {3024, 1954.75},
                         2.0,
                         120.0,
                         0,
                         true,
                         true};
  DisplayDescriptor side{"69733248",
                         "DELL / Büro ‘links’",
                         {{-2560, -323.5}, {2560, 1440}},
                         std::nullopt,
                         {3840, 2160},
                         1.5,
                         std::nullopt,
                         90,
                         false,
                         true};
  // The last rectangle encloses both frames: x runs from -2560 to 1728, a width of 4288, and y
  // from -323.5 to 1117, a height of 1440.5.
  return {{main, side}, std::string("1"), {{-2560, -323.5}, {4288, 1440.5}}};
}

// One event of every kind, in kind order.
inline std::vector<SignalingEvent> oneEventOfEachKind() {
  // Tests pick entries by index, such as 5 for the busy host, and compare the index with the kind,
  // so a new event belongs at the position of its kind.
  return {
      SignalingEvent::offer(sampleOffer()),
      SignalingEvent::answer({kSessionID, "answer-sdp", std::nullopt, kTokenHex}),
      SignalingEvent::iceCandidate(
          {kSessionID, std::string("0"), 0, "candidate:1 1 udp 2122260223 10.0.0.2 1 typ host"}),
      SignalingEvent::sessionReady(
          {kSessionID, std::string("1"), {VideoCodec::hevc, true, true, false, true}}),
      SignalingEvent::permissionBlocked(
          {kSessionID,
           {{PermissionKind::accessibility, PermissionAuthorizationState::denied,
             Date{787654000.5}}}}),
      SignalingEvent::hostBusy({kHostID, std::nullopt, 5.0}),
      SignalingEvent::reconnecting({kSessionID, -3, std::string("Wi-Fi \"Home\" dropped\n")}),
      SignalingEvent::displayLayoutChanged({kSessionID, sampleLayout()}),
      SignalingEvent::streamRestartRequired({kSessionID, std::nullopt, "encoder reset"}),
  };
}

// The role changes the sender's id and role; the other peer stays the client in both cases. The
// quarter second in the date is exact in binary.
inline VersionedSignalingMessage sampleMessage(SignalingEvent event,
                                               QuellbrookRole role = QuellbrookRole::host) {
  SignalingEnvelope envelope{
      uuid("E0000001-1B2C-4D3E-8F40-5E0000000001"),
      1,
      Date{787654321.25},
      kSessionID,
      {role == QuellbrookRole::host ? kHostID : kClientID, role, std::string("Studio Mac/Dev ’"),
       std::nullopt},
      SignalingPeer{kClientID, QuellbrookRole::client, std::string("Ana’s iPhone"), std::nullopt},
      std::move(event)};
  return {1, std::move(envelope), std::nullopt, std::nullopt};
}

}  // namespace norvane::testing
