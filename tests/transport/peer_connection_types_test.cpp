/*
 * Checks the text and JSON forms, the hashing and the preset values of the transport's plain value
 * types. A shared template walks an enum's cases beside a literal list, through raw text and JSON
 * in both directions. The struct tests encode to exact strings, decode back and then feed in
 * malformed documents that must throw. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "transport/peer_connection_types.h"

namespace norvane {
namespace {

// Every case's text, in order; each round-trips through text and JSON; other letter case is no
// case.
template <class E>
void expectStateTexts(const std::vector<std::string_view>& texts) {
  // The size check asserts rather than expects, because the loop indexes the cases by the position
  // of the texts and would read past the end of a shorter list.
  const auto cases = allCases<E>();
  ASSERT_EQ(cases.size(), texts.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(rawValue(cases[i]), texts[i]);
    EXPECT_EQ(enumFromRawValue<E>(texts[i]), cases[i]);
    const std::string encoded = json::encodeCompact(cases[i]);
    EXPECT_EQ(encoded, "\"" + std::string(texts[i]) + "\"");
    EXPECT_EQ(json::decodeText<E>(encoded), cases[i]);
    // One changed letter is enough: "new" becomes "New", which the raw lookup must answer with no
    // value and JSON with an error. The cast comes first because std::toupper is undefined for a
    // negative char.
    std::string upper(texts[i]);
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    EXPECT_FALSE(enumFromRawValue<E>(upper));
    EXPECT_THROW(json::decodeText<E>("\"" + upper + "\""), json::DecodingError);
  }
}

TEST(PeerConnectionTypes, StateTextsRoundTrip) {
  expectStateTexts<PeerConnectionState>(
      {"new", "connecting", "connected", "disconnected", "failed", "closed"});
  // Position counts here: "disconnected" follows "failed", while the peer connection states have
  // it the other way round.
  expectStateTexts<ICEConnectionState>(
      {"new", "checking", "connected", "completed", "failed", "disconnected", "closed"});
  expectStateTexts<ICEGatheringState>({"new", "gathering", "complete"});
  expectStateTexts<DataChannelState>({"connecting", "open", "closing", "closed"});
  expectStateTexts<SessionDescription::SDPType>({"offer", "answer", "pranswer", "rollback"});
}

TEST(PeerConnectionTypes, SessionDescriptionJson) {
  // The description's own text is JSON, so its quotes must come out escaped inside the outer
  // string.
  const SessionDescription answer{SessionDescription::SDPType::answer, R"({"dataPort":9472})"};
  EXPECT_EQ(json::encodeCompact(answer), R"({"type":"answer","sdp":"{\"dataPort\":9472}"})");
  // Keys may come in another order, and the unknown key x is passed over.
  EXPECT_EQ(json::decodeText<SessionDescription>(
                R"({"sdp":"{\"dataPort\":9472}","type":"answer","x":1})"),
            answer);
  // In turn: no type, no sdp, a type in the wrong letter case, and null where a string is
  // required.
  for (const char* bad : {R"({"sdp":"x"})", R"({"type":"offer"})", R"({"type":"Offer","sdp":"x"})",
                          R"({"type":"offer","sdp":null})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(json::decodeText<SessionDescription>(bad), json::DecodingError);
  }
}

TEST(PeerConnectionTypes, IceCandidateJsonLeavesOutAbsentMid) {
  const ICECandidate candidate{std::nullopt, 0, "candidate:1 1 tcp 1 192.0.2.1 9472 typ host"};
  const std::string encoded = json::encodeCompact(candidate);
  EXPECT_EQ(encoded,
            R"({"sdpMLineIndex":0,"candidate":"candidate:1 1 tcp 1 192.0.2.1 9472 typ host"})");
  EXPECT_EQ(json::decodeText<ICECandidate>(encoded), candidate);
  // An explicit null decodes to the same value as a missing key, although encoding writes only the
  // latter form.
  EXPECT_EQ(
      json::decodeText<ICECandidate>(
          R"({"sdpMid":null,"sdpMLineIndex":0,"candidate":"candidate:1 1 tcp 1 192.0.2.1 9472 typ host"})"),
      candidate);
  // The lowest 32-bit signed value must survive the round trip; the list below goes one past each
  // end of that range, and 0.5 must not be cut to 0.
  const ICECandidate withMid{"0", -2147483648, "c"};
  EXPECT_EQ(json::decodeText<ICECandidate>(json::encodeCompact(withMid)), withMid);
  for (const char* bad : {R"({"candidate":"c"})", R"({"sdpMLineIndex":0})",
                          R"({"sdpMLineIndex":2147483648,"candidate":"c"})",
                          R"({"sdpMLineIndex":-2147483649,"candidate":"c"})",
                          R"({"sdpMLineIndex":0.5,"candidate":"c"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(json::decodeText<ICECandidate>(bad), json::DecodingError);
  }
}

TEST(PeerConnectionTypes, EqualValuesHashAlike) {
  // Three entries go in and two remain: the equal pair can only collapse if both its hashes and
  // its comparison agree.
  std::unordered_set<ICECandidate, ValueHash> candidates{
      {std::nullopt, 1, "c"}, {std::nullopt, 1, "c"}, {"", 1, "c"}};
  EXPECT_EQ(candidates.size(), 2u);  // an empty mid is not an absent one
  std::unordered_set<SessionDescription, ValueHash> descriptions{
      {SessionDescription::SDPType::offer, "x"},
      {SessionDescription::SDPType::offer, "x"},
      {SessionDescription::SDPType::answer, "x"}};
  EXPECT_EQ(descriptions.size(), 2u);
}

TEST(PeerConnectionTypes, Presets) {
  EXPECT_TRUE(WebRTCConfiguration::lanDefault.iceServers.empty());

  const auto& control = DataChannelConfiguration::controlChannel;
  EXPECT_EQ(control.label, "control");
  EXPECT_TRUE(control.isOrdered);
  EXPECT_FALSE(control.maxRetransmits);
  EXPECT_FALSE(control.maxPacketLifeTime);

  // Unordered with no retransmits: a lost message is not sent again and does not hold up those
  // behind it.
  const auto& video = DataChannelConfiguration::videoChannel;
  EXPECT_EQ(video.label, "video");
  EXPECT_FALSE(video.isOrdered);
  EXPECT_EQ(video.maxRetransmits, std::optional<int>(0));  // present and 0, not absent
  EXPECT_FALSE(video.maxPacketLifeTime);

  using Map = std::map<std::string, std::string>;
  // Whole maps are compared, so an extra constraint fails as well as a changed one. Offer and
  // answer differ only in receiving video.
  EXPECT_EQ(MediaConstraints::defaultOffer.mandatory,
            (Map{{"OfferToReceiveVideo", "false"}, {"OfferToReceiveAudio", "false"}}));
  EXPECT_EQ(MediaConstraints::defaultAnswer.mandatory,
            (Map{{"OfferToReceiveVideo", "true"}, {"OfferToReceiveAudio", "false"}}));
  EXPECT_TRUE(MediaConstraints::defaultOffer.optional.empty());
  EXPECT_TRUE(MediaConstraints::defaultAnswer.optional.empty());
}

}  // namespace
}  // namespace norvane
