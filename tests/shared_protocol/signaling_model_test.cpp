/*
 * Pins the JSON of signaling events and messages in the forms they take: compact records, the
 * bytes that get signed, and the transport form of JSONSignalingMessageCoder. Sample events are
 * wrapped into messages by sampleMessage, encoded, and then compared as text or decoded and
 * compared as values. Signed bytes put keys in sorted order and leave out key and signature, while
 * the transport form starts with minimumProtocolVersion. Failure cases check the DecodingErrorKind
 * as well as the refusal, so the difference between absent, null, wrong type and bad content is
 * part of what is kept.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "json/base64.h"
#include "shared_protocol/signaling/signaling_coder.h"
#include "signaling_samples.h"
#include "signaling_test_support.h"

namespace norvane {
namespace {

using testing::asBytes;
using testing::asText;
using testing::kSessionID;
using testing::oneEventOfEachKind;
using testing::sampleMessage;

// Must spell the same id as testing::kSessionID, because expected strings built from this text are
// compared with records encoded from that value.
const std::string kSid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

// Returns the kind of the error that decoding raises. If the text decodes, ADD_FAILURE marks the
// test as failed first; the returned dataCorrupted merely satisfies the return type and would
// otherwise let a case expecting that kind pass.
template <class T>
json::DecodingErrorKind decodeErrorKind(const std::string& text) {
  try {
    json::decodeText<T>(text);
  } catch (const json::DecodingError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "decoded without error: " << text;
  return json::DecodingErrorKind::dataCorrupted;
}

TEST(SignalingEvent, EveryKindRoundTripsAndNamesItsKind) {
  const auto events = oneEventOfEachKind();
  ASSERT_EQ(events.size(), 9u);
  std::unordered_set<std::size_t> hashes;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& event = events[i];
    SCOPED_TRACE(i);
    // The position in the sample list equals the numeric value of the kind, so a reordered enum or
    // list fails here.
    EXPECT_EQ(static_cast<std::size_t>(event.kind()), i);
    const json::Json written = json::parse(json::encodeCompact(event));
    ASSERT_TRUE(written.is_object());
    ASSERT_EQ(written.size(), 1u);
    // An event is an object with one key, the raw name of its kind, and that key holds an object
    // with the single member "_0".
    EXPECT_EQ(written.begin().key(), rawValue(event.kind()));
    EXPECT_EQ(written.begin().value().size(), 1u);
    EXPECT_TRUE(written.begin().value().contains("_0"));
    const auto back = json::decodeText<SignalingEvent>(json::encodeCompact(event));
    EXPECT_EQ(back, event);
    EXPECT_EQ(hashValue(back), hashValue(event));
    hashes.insert(hashValue(event));
  }
  // One distinct hash for each event; a collision would make the set smaller than the list.
  EXPECT_EQ(hashes.size(), events.size());
  // Index 2 is the ICE candidate, and the envelope reports the kind of the event it carries.
  EXPECT_EQ(sampleMessage(events[2]).envelope.kind(), SignalingMessageKind::iceCandidate);
}

TEST(SignalingEvent, KindFromRawValueIsExact) {
  EXPECT_EQ(enumFromRawValue<SignalingMessageKind>("offer"), SignalingMessageKind::offer);
  EXPECT_EQ(enumFromRawValue<SignalingMessageKind>("streamRestartRequired"),
            SignalingMessageKind::streamRestartRequired);
  // Neither letter case nor a trailing space is forgiven.
  EXPECT_FALSE(enumFromRawValue<SignalingMessageKind>("Offer"));
  EXPECT_FALSE(enumFromRawValue<SignalingMessageKind>("offer "));
  EXPECT_EQ(json::encodeCompact(SignalingMessageKind::iceCandidate), "\"iceCandidate\"");
}

TEST(SignalingEvent, ReadingNeedsExactlyOneRecognisedCase) {
  // These are the values that follow a case name. The answer has an empty sdp, which is valid, and
  // the ICE one has a stray "x" beside "_0".
  const std::string answer = R"({"_0":{"sessionID":")" + kSid + R"(","sdp":""}})";
  const std::string ice =
      R"({"_0":{"sessionID":")" + kSid + R"(","sdpMLineIndex":1,"candidate":"c"},"x":1})";
  // In a row either error or kind is filled. The loop dereferences kind when error is empty, so a
  // row that is meant to decode must name its kind.
  struct Case {
    const char* name;
    std::string json;
    std::optional<json::DecodingErrorKind> error;  // none: reads
    std::optional<SignalingMessageKind> kind;
  };
  using K = json::DecodingErrorKind;
  // Only recognised names are counted. With "x", "answer" and "Offer" the count is one and the
  // event reads; with none or two it is a typeMismatch. Once a case is chosen, an absent "_0" is
  // keyNotFound, a null is valueNotFound, and an error in the payload keeps its own kind.
  const Case cases[] = {
      {"empty object", "{}", K::typeMismatch, {}},
      {"capitalised case name", R"({"Answer":)" + answer + "}", K::typeMismatch, {}},
      {"unknown name only", R"({"hello":)" + answer + "}", K::typeMismatch, {}},
      {"two recognised cases",
       R"({"answer":)" + answer + R"(,"iceCandidate":)" + ice + "}",
       K::typeMismatch,
       {}},
      {"case plus unknown members",
       R"({"x":1,"answer":)" + answer + R"(,"Offer":{}})",
       {},
       SignalingMessageKind::answer},
      {"extra members beside _0 ignored",
       R"({"iceCandidate":)" + ice + "}",
       {},
       SignalingMessageKind::iceCandidate},
      {"_0 missing", R"({"answer":{"_1":{}}})", K::keyNotFound, {}},
      {"_0 null", R"({"answer":{"_0":null}})", K::valueNotFound, {}},
      {"case value not an object", R"({"answer":5})", K::typeMismatch, {}},
      {"case value null", R"({"answer":null})", K::valueNotFound, {}},
      {"event not an object", "[]", K::typeMismatch, {}},
      {"payload breaks its record",
       R"({"answer":{"_0":{"sessionID":")" + kSid + R"("}}})",
       K::keyNotFound,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      EXPECT_EQ(decodeErrorKind<SignalingEvent>(c.json), *c.error);
    } else {
      EXPECT_EQ(json::decodeText<SignalingEvent>(c.json).kind(), *c.kind);
    }
  }
}

TEST(SignalingEvent, WrongKeyCountErrorCarriesTheEventPathAndFixedText) {
  // Starting from a valid message and replacing just its event leaves the event as the sole cause
  // of the error.
  auto m = sampleMessage(oneEventOfEachKind()[0]);
  json::Json wire = json::parse(json::encodeCompact(m));
  wire["envelope"]["event"] = json::Json::object();
  try {
    json::decode<VersionedSignalingMessage>(wire);
    FAIL() << "decoded";
  } catch (const json::DecodingError& e) {
    EXPECT_EQ(e.kind(), json::DecodingErrorKind::typeMismatch);
    // The path leads from the message down to the event and stops there, since the fault lies in
    // the event object itself and not in one of its members.
    EXPECT_EQ(e.codingPath(), "envelope.event");
    EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
  }
  // The count is now right, one recognised key, so decoding gets further and fails on the absent
  // "_0" instead.
  wire["envelope"]["event"] = json::parse(R"({"answer":{}})");
  try {
    json::decode<VersionedSignalingMessage>(wire);
    FAIL() << "decoded";
  } catch (const json::DecodingError& e) {
    EXPECT_EQ(e.kind(), json::DecodingErrorKind::keyNotFound);
    EXPECT_NE(e.description().find("_0"), std::string::npos);
  }
}

TEST(OfferAnswerIce, OptionalMembersAndValueRules) {
  // Reads with a null token, no capabilities and an unknown key "future".
  const auto minimal = json::decodeText<SessionOfferMessage>(
      R"({"sessionID":")" + kSid +
      R"(","sdp":"","qualityPreset":"balanced","sessionToken":null,"future":1})");
  EXPECT_FALSE(minimal.sessionToken);
  EXPECT_FALSE(minimal.clientCapabilities);
  // Encoding again drops both the null and the unknown key, so a message is not reproduced byte
  // for byte after decoding.
  EXPECT_EQ(json::encodeCompact(minimal),
            R"({"sessionID":")" + kSid + R"(","sdp":"","qualityPreset":"balanced"})");

  // Capabilities of 0 are a present, empty set. That differs from no capabilities at all, as the
  // comparison below shows.
  const auto empty = json::decodeText<SessionOfferMessage>(
      R"({"sessionID":")" + kSid +
      R"(","sdp":"x","qualityPreset":"ultra","clientCapabilities":0})");
  ASSERT_TRUE(empty.clientCapabilities);
  EXPECT_TRUE(empty.clientCapabilities->isEmpty());
  EXPECT_NE(empty,
            (SessionOfferMessage{kSessionID, "x", {}, StreamQualityPreset::ultra, {}, {}, {}}));

  // This number is 2^60 + 495. Doubles of that size are 256 apart, so passing through one would
  // turn it into 2^60 + 512; the exact digits must survive both ways.
  const std::string wide =
      R"({"sessionID":")" + kSid +
      R"(","sdp":"x","qualityPreset":"ultra","clientCapabilities":1152921504606847471})";
  const auto wideOffer = json::decodeText<SessionOfferMessage>(wide);
  EXPECT_EQ(wideOffer.clientCapabilities->rawValue, 1152921504606847471);
  EXPECT_EQ(json::encodeCompact(wideOffer), wide);

  // An index of -1, an empty candidate and an absent sdpMid are all readable.
  const auto ice = json::decodeText<ICECandidateMessage>(R"({"sessionID":")" + kSid +
                                                         R"(","sdpMLineIndex":-1,"candidate":""})");
  EXPECT_FALSE(ice.sdpMid);
  EXPECT_EQ(ice.sdpMLineIndex, -1);

  // An answer built from an offer without a requested display carries no display and the token as
  // is.
  const SessionAnswerMessage answer{minimal.sessionID, "sdp", minimal.requestedDisplayID,
                                    "5F0E3C9A"};
  EXPECT_EQ(json::encodeCompact(answer),
            R"({"sessionID":")" + kSid + R"(","sdp":"sdp","sessionToken":"5F0E3C9A"})");
}

TEST(OfferAnswerIce, DecodingFailuresHaveTheirKinds) {
  using K = json::DecodingErrorKind;
  // Both heads end in a comma, so a case must add at least one member before closing the object.
  const std::string offerHead = R"({"sessionID":")" + kSid + R"(","sdp":"x",)";
  const std::string iceHead = R"({"sessionID":")" + kSid + R"(","candidate":"c",)";
  // The kinds follow one scheme: no key is keyNotFound, null for a required key is valueNotFound,
  // another JSON type is typeMismatch, and the right type with unusable content is dataCorrupted.
  // Hence the number 1.5 for the integer capabilities is dataCorrupted, but the quoted "15" is
  // typeMismatch.
  const std::pair<std::string, K> offers[] = {
      {R"({"sessionID":")" + kSid + R"(","qualityPreset":"quality"})", K::keyNotFound},
      {R"({"sessionID":")" + kSid + R"(","sdp":null,"qualityPreset":"quality"})", K::valueNotFound},
      {R"({"sessionID":")" + kSid + R"(","sdp":5,"qualityPreset":"quality"})", K::typeMismatch},
      {R"({"sessionID":"3F2504E0","sdp":"x","qualityPreset":"quality"})", K::dataCorrupted},
      {offerHead + R"("qualityPreset":"Quality"})", K::dataCorrupted},
      {offerHead + R"("qualityPreset":"high"})", K::dataCorrupted},
      {offerHead + R"("qualityPreset":"quality","preferredDynamicRange":"HDR10"})",
       K::dataCorrupted},
      {offerHead + R"("qualityPreset":"quality","clientCapabilities":1.5})", K::dataCorrupted},
      {offerHead + R"("qualityPreset":"quality","clientCapabilities":"15"})", K::typeMismatch},
  };
  for (const auto& [text, kind] : offers)
    EXPECT_EQ(decodeErrorKind<SessionOfferMessage>(text), kind) << text;

  // The first two lie one step outside the signed 32-bit range on either side. They are numbers,
  // so the failure is dataCorrupted and not typeMismatch. An optional sdpMid still has to be text
  // when it is present.
  const std::pair<std::string, K> candidates[] = {
      {iceHead + R"("sdpMLineIndex":2147483648})", K::dataCorrupted},
      {iceHead + R"("sdpMLineIndex":-2147483649})", K::dataCorrupted},
      {iceHead + R"("sdpMLineIndex":"0"})", K::typeMismatch},
      {iceHead + R"("sdpMid":7,"sdpMLineIndex":0})", K::typeMismatch},
      {R"({"sessionID":")" + kSid + R"(","sdpMLineIndex":0})", K::keyNotFound},
  };
  for (const auto& [text, kind] : candidates)
    EXPECT_EQ(decodeErrorKind<ICECandidateMessage>(text), kind) << text;
}

TEST(SessionSignalingPayloads, EncodingOmitsAbsentAndKeepsEmptyLists) {
  // The unset middle member is left out, and 5.0 is written as 5 without a fraction.
  EXPECT_EQ(json::encodeCompact(HostBusyMessage{testing::kHostID, std::nullopt, 5.0}),
            R"({"hostID":"9B5C7A10-2E4D-4C61-8F3A-6D2B1E0C9A47","retryAfter":5})");
  // An empty list is written as [], because the key is required when reading.
  EXPECT_EQ(json::encodeCompact(PermissionBlockedMessage{kSessionID, {}}),
            R"({"sessionID":")" + kSid + R"(","blockedPermissions":[]})");
  // Empty braces for the capabilities give their defaults: h264 and all flags false. They are
  // written in full even so.
  const SessionReadyMessage noCodec{kSessionID, std::nullopt, {}};
  EXPECT_EQ(json::encodeCompact(noCodec),
            R"({"sessionID":")" + kSid +
                R"(","negotiatedCapabilities":{"videoCodec":"h264","supportsMultiDisplay":false,)"
                R"("supportsAudio":false,"supportsMacClient":false,"supportsHDR10":false}})");
  EXPECT_EQ(json::decodeText<SessionReadyMessage>(json::encodeCompact(noCodec)), noCodec);
  // No reason and an empty reason are different values.
  EXPECT_NE((ReconnectingMessage{kSessionID, 1, std::nullopt}),
            (ReconnectingMessage{kSessionID, 1, std::string()}));
}

TEST(SessionSignalingPayloads, DecodingRequiredAndOptionalKeys) {
  const std::string sid = R"("sessionID":")" + kSid + R"(")";
  const std::string layout = json::encodeCompact(testing::sampleLayout());
  // The tag carries nothing but the type to decode, which lets one lambda serve all the records in
  // the table below.
  auto reads = [](auto tag, const std::string& text) {
    using T = typename decltype(tag)::type;
    try {
      json::decodeText<T>(text);
      return true;
    } catch (const json::DecodingError&) {
      return false;
    }
  };
  // The actual result is computed while the table is being built; the loop afterwards compares it
  // and names the row that failed.
  struct Row {
    bool expected;
    bool actual;
    const char* what;
  };
  // Optional keys may be absent or null, required ones may not, unknown keys are ignored and key
  // names are case-sensitive. Negative attempts are accepted. Capabilities holding just videoCodec
  // are refused: the defaults of the C++ type do not fill in absent JSON members.
  const Row rows[] = {
      {true, reads(std::type_identity<ReconnectingMessage>{}, "{" + sid + R"(,"attempt":-2})"),
       "reconnecting without reason"},
      {true,
       reads(std::type_identity<ReconnectingMessage>{},
             "{" + sid + R"(,"attempt":2,"reason":null})"),
       "reason null"},
      {false, reads(std::type_identity<ReconnectingMessage>{}, "{" + sid + "}"),
       "reconnecting without attempt"},
      {false, reads(std::type_identity<StreamRestartRequiredMessage>{}, "{" + sid + "}"),
       "restart without reason"},
      {true,
       reads(std::type_identity<StreamRestartRequiredMessage>{},
             "{" + sid + R"(,"displayID":null,"reason":""})"),
       "display null"},
      {true,
       reads(std::type_identity<DisplayLayoutChangedMessage>{}, R"({"layout":)" + layout + "}"),
       "layout without session"},
      {false, reads(std::type_identity<DisplayLayoutChangedMessage>{}, "{" + sid + "}"),
       "layout missing"},
      {false, reads(std::type_identity<PermissionBlockedMessage>{}, "{" + sid + "}"),
       "no blockedPermissions"},
      {false,
       reads(std::type_identity<PermissionBlockedMessage>{},
             R"({"SessionID":")" + kSid + R"(","blockedPermissions":[]})"),
       "key differing in case"},
      {true,
       reads(std::type_identity<PermissionBlockedMessage>{},
             "{" + sid + R"(,"blockedPermissions":[],"extra":{}})"),
       "extra key"},
      {false, reads(std::type_identity<HostBusyMessage>{}, R"({"hostID":"not-a-uuid"})"),
       "host id not a uuid"},
      {false,
       reads(std::type_identity<HostBusyMessage>{},
             R"({"hostID":")" + kSid + R"(","retryAfter":"5"})"),
       "retry as text"},
      {false,
       reads(std::type_identity<SessionReadyMessage>{},
             "{" + sid + R"(,"negotiatedCapabilities":{"videoCodec":"h264"}})"),
       "capabilities incomplete"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
  // Decoded again outside the table to look at the values: the session stays empty and the layout
  // matches the sample.
  const auto dlc = json::decodeText<DisplayLayoutChangedMessage>(R"({"layout":)" + layout + "}");
  EXPECT_FALSE(dlc.sessionID);
  EXPECT_EQ(dlc.layout, testing::sampleLayout());
}

TEST(SignedBytes, CanonicalOrderAndValueForms) {
  auto ice = sampleMessage(SignalingEvent::iceCandidate({kSessionID, std::string("0"), 0, "c"}));
  const std::string text = asText(ice.unsignedPayloadData());
  // Finding the text at position 0 is a prefix check. Keys are sorted at each level, so envelope
  // comes before minimumProtocolVersion. sdpMid precedes sdpMLineIndex, whereas a plain byte
  // comparison would put the capital "L" before the "i"; signer and checker need the same rule or
  // their bytes differ.
  EXPECT_EQ(
      text.rfind(
          R"({"envelope":{"event":{"iceCandidate":{"_0":{"candidate":"c","sdpMid":"0","sdpMLineIndex":0,)",
          0),
      0u)
      << text;
  EXPECT_TRUE(text.ends_with(R"(},"minimumProtocolVersion":1})")) << text;
  // A slash is escaped, while the typographic apostrophe stays as plain UTF-8.
  EXPECT_NE(text.find(R"("sender":{"displayName":"Studio Mac\/Dev ’","id":)"), std::string::npos)
      << text;
  // Checks for compact output. The search starts at sentAt because the sender name, which sorts
  // before it, contains a space of its own.
  EXPECT_EQ(text.find(' ', text.find("\"sentAt\"")), std::string::npos);

  // The bytes are computed from the current event, so replacing it in place is enough; an absent
  // sdpMid leaves no key behind.
  ice.envelope.event = SignalingEvent::iceCandidate({kSessionID, std::nullopt, 0, "c"});
  EXPECT_EQ(asText(ice.unsignedPayloadData()).find("sdpMid"), std::string::npos);

  // Whole doubles lose their fraction here too: 5.0 becomes 5, and the scale factor 2.0 below
  // becomes 2.
  auto busy = sampleMessage(SignalingEvent::hostBusy({testing::kHostID, std::nullopt, 5.0}));
  EXPECT_NE(asText(busy.unsignedPayloadData()).find(R"("retryAfter":5})"), std::string::npos);
  auto layout =
      sampleMessage(SignalingEvent::displayLayoutChanged({kSessionID, testing::sampleLayout()}));
  const std::string layoutText = asText(layout.unsignedPayloadData());
  EXPECT_NE(layoutText.find(R"("rotation":0,"scaleFactor":2,"visibleFrame")"), std::string::npos)
      << layoutText;
  // The sample gives this size as width 2560, then height 1440, but sorting puts height first. The
  // fraction in -323.5 is kept.
  EXPECT_NE(
      layoutText.find(
          R"("frame":{"origin":{"x":-2560,"y":-323.5},"size":{"height":1440,"width":2560}},"id")"),
      std::string::npos);
}

TEST(SignedBytes, IgnoreKeyAndSignature) {
  auto m = sampleMessage(oneEventOfEachKind()[0], QuellbrookRole::client);
  // Taken before key and signature are set. Because both are left out of the bytes, a sender can
  // sign first and fill them in afterwards, and a receiver can recompute the same bytes from the
  // complete message.
  const Bytes before = m.unsignedPayloadData();
  m.senderPublicKey = Bytes(65, 4);
  m.signature = Bytes{0x30, 0x02, 0x01, 0x00};
  EXPECT_EQ(m.unsignedPayloadData(), before);
}

TEST(SignedBytes, NonFiniteDoublesCannotBeSignedOrSent) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  // JSON has no number for NaN or infinity, so both encoding routes must throw instead of writing
  // some other value.
  for (double value : bad) {
    auto busy = sampleMessage(SignalingEvent::hostBusy({testing::kHostID, std::nullopt, value}));
    EXPECT_THROW(busy.unsignedPayloadData(), json::EncodingError);
    EXPECT_THROW(JSONSignalingMessageCoder().encode(busy), json::EncodingError);
    // The retry time is finite this time, which leaves the date in the envelope as the sole cause
    // of the error.
    auto late = sampleMessage(SignalingEvent::hostBusy({testing::kHostID, std::nullopt, 5.0}));
    late.envelope.sentAt = Date{value};
    EXPECT_THROW(late.unsignedPayloadData(), json::EncodingError);
  }
}

TEST(SignalingCoder, WireFormRoundTripsAndToleratesOtherForms) {
  const JSONSignalingMessageCoder coder;
  for (const auto& event : oneEventOfEachKind()) {
    auto m = sampleMessage(event);
    // Bytes of 0xFF become a run of "/" in Base64, and bytes of 0xFB give both "+" and "/", so the
    // escaping is put to use in both fields.
    m.senderPublicKey = Bytes(65, 0xFF);
    m.signature = Bytes(71, 0xFB);
    const Bytes wire = coder.encode(m);
    EXPECT_EQ(coder.decode(wire), m);
    const std::string text = asText(wire);
    // Unlike the signed bytes, the transport form puts the version before the envelope and the id
    // first within it.
    EXPECT_TRUE(text.starts_with(R"({"minimumProtocolVersion":1,"envelope":{"id":)")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // 65 bytes of 0xFF give 88 Base64 characters, every "/" escaped.
    std::string escapedKey;
    // 65 bytes are 21 groups of three, giving 84 slashes, and two bytes over, which give "//8=".
    // That makes 86 slashes, then "8" and one pad.
    for (int i = 0; i < 86; ++i) escapedKey += "\\/";
    EXPECT_NE(text.find(R"("senderPublicKey":")" + escapedKey + R"(8=")"), std::string::npos)
        << text;
    EXPECT_EQ(base64Encode(*m.senderPublicKey).size(), 88u);
    EXPECT_EQ(text.find("//"), std::string::npos);

    // Pretty-printed, members reversed, solidi unescaped: the same message.
    const json::Json parsed = json::parse(text);
    // The top-level members alone change places; nested objects are copied whole.
    json::Json reversed = json::Json::object();
    for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) reversed[it.key()] = it.value();
    EXPECT_EQ(coder.decode(asBytes(reversed.dump(2))), m);
  }

  // Without key and signature both names stay out of the text, and decoding gives empty optionals
  // again.
  auto unsignedMessage = sampleMessage(oneEventOfEachKind()[5]);
  const std::string unsignedWire = asText(coder.encode(unsignedMessage));
  EXPECT_EQ(unsignedWire.find("senderPublicKey"), std::string::npos);
  EXPECT_EQ(unsignedWire.find("signature"), std::string::npos);
  EXPECT_EQ(coder.decode(asBytes(unsignedWire)), unsignedMessage);

  // Broken syntax and an incomplete envelope arrive as the same exception type, so a caller can
  // handle both with one catch.
  EXPECT_THROW(coder.decode(asBytes("{\"minimumProtocolVersion\":1")), json::DecodingError);
  EXPECT_THROW(coder.decode(asBytes(R"({"minimumProtocolVersion":1,"envelope":{}})")),
               json::DecodingError);

  // The encoder and decoder of a copied coder compare equal to those of its source.
  const JSONSignalingMessageCoder copy = coder;
  EXPECT_EQ(copy.encoder(), coder.encoder());
  EXPECT_EQ(copy.decoder(), coder.decoder());
}

// These names are matched exactly: "webSocket" is known and "websocket" is not.
TEST(SignalingCoder, TransportKindRawValues) {
  EXPECT_EQ(enumFromRawValue<LocalSignalingTransportKind>("webSocket"),
            LocalSignalingTransportKind::webSocket);
  EXPECT_EQ(enumFromRawValue<LocalSignalingTransportKind>("localTCP"),
            LocalSignalingTransportKind::localTCP);
  EXPECT_FALSE(enumFromRawValue<LocalSignalingTransportKind>("websocket"));
}

}  // namespace
}  // namespace norvane
