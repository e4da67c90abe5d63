/*
 * Checks the JSON form, equality and hashing of the ping, pong, display selection, hello, display
 * layout and cursor messages. Most tests build a value in C++, require the exact compact text in
 * both directions, and then feed in damaged text to see which kind of decoding error comes back.
 * Numbers get special care: times must survive unchanged, whole-number fields refuse fractions,
 * and values that JSON cannot express must throw when encoded.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "message_test_support.h"
#include "shared_protocol/messages.h"

namespace norvane::testing {
namespace {

TEST(PingPongMessages, CodeOptionalLossAndExactTimes) {
  // The double 0.1 + 0.2 is not 0.3; its shortest exact text is 0.30000000000000004, so an encoder
  // that rounds to fewer digits fails the comparison.
  const PingMessage withoutLoss{kSessionID, Date{0.1 + 0.2}, std::nullopt};
  EXPECT_EQ(decodeAndReencode<PingMessage>(
                R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sentAt":0.30000000000000004})"),
            withoutLoss);
  // A measured loss of zero is a different value from no measurement, so it has to be written out
  // and must change both equality and hash.
  const PingMessage noLoss{kSessionID, Date{0.1 + 0.2}, 0};
  EXPECT_EQ(
      decodeAndReencode<PingMessage>(
          R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sentAt":0.30000000000000004,"lossPermille":0})"),
      noLoss);
  EXPECT_NE(noLoss, withoutLoss);
  EXPECT_NE(hashValue(noLoss), hashValue(withoutLoss));
  // Lower-case identifiers and a null loss are accepted on reading but not written that way, so
  // this case only decodes and does not compare the text again.
  EXPECT_EQ(
      json::decodeText<PingMessage>(
          R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","sentAt":0.30000000000000004,"lossPermille":null})"),
      withoutLoss);

  // A pong written from a decoded ping carries the ping's time bit for bit.
  const auto ping = json::decodeText<PingMessage>(
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sentAt":-1e-300})");
  const PongMessage pong{ping.id, ping.sentAt, Date{5}};
  const auto answered = json::decodeText<PongMessage>(json::encodeCompact(pong));
  EXPECT_EQ(answered, pong);
  // A time this close to zero would vanish if it were written with a fixed number of decimals;
  // comparing the bits shows that nothing was lost.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(answered.sentAt.secondsSince2001),
            std::bit_cast<std::uint64_t>(-1e-300));
  const auto node = json::encode(pong);
  // The keys must keep the order in which they were written; sorted keys would put receivedAt
  // before sentAt.
  EXPECT_EQ(std::vector<std::string>({"id", "sentAt", "receivedAt"}),
            (std::vector<std::string>{node.begin().key(), std::next(node.begin()).key(),
                                      std::next(node.begin(), 2).key()}));

  // The loss must be a whole number, so 2.5 is refused and not rounded.
  EXPECT_EQ(decodeFailure<PingMessage>(
                R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sentAt":1,"lossPermille":2.5})"),
            DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(decodeFailure<PingMessage>(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"),
            DecodingErrorKind::keyNotFound);
  EXPECT_EQ(
      decodeFailure<PongMessage>(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sentAt":1})"),
      DecodingErrorKind::keyNotFound);
}

TEST(SetActiveDisplaysMessage, CodesAnEmptySelection) {
  // The list of displays is required and is written as [] when empty, while the absent session
  // identifier is left out.
  const SetActiveDisplaysMessage empty{std::nullopt, {}};
  EXPECT_EQ(decodeAndReencode<SetActiveDisplaysMessage>(R"({"displayIDs":[]})"), empty);
  const SetActiveDisplaysMessage chosen{kSessionID, {"2", "1"}};
  EXPECT_EQ(decodeAndReencode<SetActiveDisplaysMessage>(
                R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","displayIDs":["2","1"]})"),
            chosen);
  // The order of the displays is part of the value, so the same two in another order are not
  // equal.
  EXPECT_NE(chosen, (SetActiveDisplaysMessage{kSessionID, {"1", "2"}}));
  EXPECT_EQ(decodeFailure<SetActiveDisplaysMessage>(
                R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"),
            DecodingErrorKind::keyNotFound);
  // A number is not turned into a string, even where its digits would make a valid identifier.
  EXPECT_EQ(decodeFailure<SetActiveDisplaysMessage>(R"({"displayIDs":[1]})"),
            DecodingErrorKind::typeMismatch);
}

TEST(HelloMessage, CodesIdentitiesOnlyWhenPresent) {
  const HelloMessage bare{3, std::nullopt, std::nullopt, {"h264", "hevc"}};
  EXPECT_EQ(
      decodeAndReencode<HelloMessage>(R"({"protocolVersion":3,"supportedCodecs":["h264","hevc"]})"),
      bare);

  HelloMessage full = bare;
  full.host = HostIdentity{kSessionID,           "Studio", "Desktop", "Debian 12", "1.0",
                           std::string(64, 'a'), Date{1}};
  full.client = ClientIdentity{kDeviceID, "Pad", "Tablet", "17", "1.0", std::string(64, 'b')};
  const auto node = json::encode(full);
  // Each nested identity must encode just as it does on its own, so the hello message adds nothing
  // to it.
  EXPECT_EQ(node["host"], json::encode(*full.host));
  EXPECT_EQ(node["client"], json::encode(*full.client));
  EXPECT_EQ(json::decodeText<HelloMessage>(json::encodeCompact(full)), full);
  EXPECT_NE(full, bare);

  EXPECT_EQ(decodeFailure<HelloMessage>(R"({"protocolVersion":1.5,"supportedCodecs":[]})"),
            DecodingErrorKind::dataCorrupted);
  // An empty host object does not count as an absent host: once the key is there, the identity's
  // own fields are required.
  EXPECT_EQ(decodeFailure<HelloMessage>(R"({"protocolVersion":1,"supportedCodecs":[],"host":{}})"),
            DecodingErrorKind::keyNotFound);
}

TEST(DisplayLayoutMessage, ComparesAndHashesAsItsLayout) {
  DisplayDescriptor d;
  d.id = "1";
  d.name = "Screen";
  d.frame = {{0, 0}, {1920, 1080}};
  d.pixelSize = {1920, 1080};
  const DisplayLayoutMessage message{DisplayLayout{{d}, "1", d.frame}};
  // The message is a plain wrapper, so its hash must be that of the layout with nothing mixed in.
  EXPECT_EQ(hashValue(message), hashValue(message.layout));
  const auto node = json::encode(message);
  EXPECT_EQ(node.size(), 1u);
  EXPECT_EQ(node["layout"], json::encode(message.layout));
  EXPECT_EQ(json::decodeText<DisplayLayoutMessage>(json::encodeCompact(message)), message);
  EXPECT_EQ(decodeFailure<DisplayLayoutMessage>("{}"), DecodingErrorKind::keyNotFound);

  auto infinite = message;
  // JSON has no form for infinity, so encoding must throw; the bad value sits two levels down to
  // show that the check reaches nested numbers.
  infinite.layout.virtualBounds.size.width = std::numeric_limits<double>::infinity();
  EXPECT_THROW(json::encodeCompact(infinite), json::EncodingError);
}

TEST(CursorStateMessage, ComparesZeroesByValueAndNeedsATruthValue) {
  const CursorStateMessage cursor{"2", {12.5, -3}, true};
  EXPECT_EQ(decodeAndReencode<CursorStateMessage>(
                R"({"displayID":"2","position":{"x":12.5,"y":-3},"isVisible":true})"),
            cursor);
  // The extra "z" is passed over, so a sender may add fields without breaking this decoder.
  EXPECT_EQ(json::decodeText<CursorStateMessage>(
                R"({"displayID":"2","position":{"x":12.5,"y":-3,"z":9},"isVisible":true})"),
            cursor);

  // The two zeroes compare equal although their bits differ. Equal values must have equal hashes,
  // so a hash taken from the raw bits would make the set lookup below fail.
  const CursorStateMessage positive{"1", {0.0, 5}, false};
  const CursorStateMessage negative{"1", {-0.0, 5}, false};
  EXPECT_EQ(positive, negative);
  EXPECT_EQ(hashValue(positive), hashValue(negative));
  std::unordered_set<CursorStateMessage, ValueHash> seen{positive};
  EXPECT_TRUE(seen.contains(negative));

  // The number 1 does not stand in for true; only a JSON boolean is accepted.
  EXPECT_EQ(decodeFailure<CursorStateMessage>(
                R"({"displayID":"1","position":{"x":0,"y":0},"isVisible":1})"),
            DecodingErrorKind::typeMismatch);
  EXPECT_EQ(
      decodeFailure<CursorStateMessage>(R"({"displayID":"1","position":{"x":0},"isVisible":true})"),
      DecodingErrorKind::keyNotFound);
  // Not-a-number has no JSON form either, so it throws instead of being written as null.
  EXPECT_THROW(json::encodeCompact(CursorStateMessage{"1", {std::nan(""), 0}, true}),
               json::EncodingError);
}

}  // namespace
}  // namespace norvane::testing
