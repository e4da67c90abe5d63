/*
 * Pins down the JSON form of an event log item and the rules for comparing and creating items. A
 * fixed sample is encoded and compared with literal text, decoded back, and altered one key at a
 * time to see which error kind each defect raises. Further tests cover equality and hashing, the
 * exact severity names, and the factory that fills in the id and time itself.
 */
#include "shared_models/event_log_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace norvane {
namespace {

using json::DecodingError;
using json::DecodingErrorKind;

EventLogItem sampleItem() {
  // The id comes from fixed text, not from Uuid::random, so that the encoded item can be compared
  // with a literal.
  return EventLogItem{*Uuid::fromString("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
                      Date{700000000.5},
                      EventSeverity::warning,
                      "Quality",
                      "Lowered to balanced",
                      {{"fps", "30"}, {"reason", "thermal"}}};
}

TEST(EventLogItem, EncodesTheSixKeysInDeclarationOrder) {
  // Keys follow the order of the fields, not the alphabet: severity is written before category.
  EXPECT_EQ(
      json::encodeCompact(sampleItem()),
      R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","timestamp":700000000.5,"severity":"warning",)"
      R"("category":"Quality","message":"Lowered to balanced","metadata":{"fps":"30","reason":"thermal"}})");
}

TEST(EventLogItem, EmptyMetadataIsAnEmptyObjectAndRoundTrips) {
  auto item = sampleItem();
  item.metadata.clear();
  const auto text = json::encodeCompact(item);
  // The key has to be written even when there is nothing in it, because decoding refuses an item
  // without metadata.
  EXPECT_NE(text.find(R"("metadata":{})"), std::string::npos) << text;
  EXPECT_EQ(json::decodeText<EventLogItem>(text), item);
}

TEST(EventLogItem, DecodesLowerCaseIdsAndAnyKeyOrder) {
  const auto item = json::decodeText<EventLogItem>(
      R"({"metadata":{"reason":"thermal","fps":"30"},"message":"Lowered to balanced","category":"Quality",)"
      R"("severity":"warning","timestamp":700000000.5,"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
  EXPECT_EQ(item, sampleItem());
}

TEST(EventLogItem, DecodingFailures) {
  // Each case changes one key of a valid encoding, so the error can be traced to that change. An
  // absent key gives keyNotFound, null gives valueNotFound, a wrong JSON type gives typeMismatch,
  // and the right type with an unusable value, such as "Warning", gives dataCorrupted. Nothing is
  // converted on the way: the number 30 is not taken as text, nor "700000000" as a number.
  const std::string good = json::encodeCompact(sampleItem());
  auto without = [&](const std::string& key) {
    auto node = json::parse(good);
    node.erase(key);
    return json::writeCompact(node);
  };
  auto with = [&](const std::string& key, const json::Json& value) {
    auto node = json::parse(good);
    node[key] = value;
    return json::writeCompact(node);
  };
  const struct {
    const char* name;
    std::string text;
    DecodingErrorKind kind;
  } cases[] = {
      {"no id", without("id"), DecodingErrorKind::keyNotFound},
      {"no timestamp", without("timestamp"), DecodingErrorKind::keyNotFound},
      {"no severity", without("severity"), DecodingErrorKind::keyNotFound},
      {"no category", without("category"), DecodingErrorKind::keyNotFound},
      {"no message", without("message"), DecodingErrorKind::keyNotFound},
      {"no metadata", without("metadata"), DecodingErrorKind::keyNotFound},
      {"null metadata", with("metadata", nullptr), DecodingErrorKind::valueNotFound},
      {"capitalised severity", with("severity", "Warning"), DecodingErrorKind::dataCorrupted},
      {"unknown severity", with("severity", "critical"), DecodingErrorKind::dataCorrupted},
      {"numeric metadata value", with("metadata", json::Json{{"fps", 30}}),
       DecodingErrorKind::typeMismatch},
      {"metadata array", with("metadata", json::Json::array()), DecodingErrorKind::typeMismatch},
      {"invalid id", with("id", "not-a-uuid"), DecodingErrorKind::dataCorrupted},
      {"timestamp as text", with("timestamp", "700000000"), DecodingErrorKind::typeMismatch},
  };
  for (const auto& c : cases) {
    try {
      json::decodeText<EventLogItem>(c.text);
      // Without this line a text that decodes would leave the try block unnoticed and the case
      // would pass.
      ADD_FAILURE() << c.name << " decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    }
  }
}

TEST(EventLogItem, EqualityAndHashCoverEveryField) {
  const auto a = sampleItem();
  auto b = a;
  EXPECT_EQ(a, b);
  // Equal items must hash alike. Hashes of unequal items are not compared, since they may collide.
  EXPECT_EQ(hashValue(a), hashValue(b));

  b.id = Uuid::random();  // same content, another entry
  EXPECT_NE(a, b);

  auto reordered = a;
  // The pairs go in the opposite way round from sampleItem, to show that insertion order affects
  // neither equality nor the hash.
  reordered.metadata.clear();
  reordered.metadata.emplace("reason", "thermal");
  reordered.metadata.emplace("fps", "30");
  EXPECT_EQ(reordered, a);
  EXPECT_EQ(hashValue(reordered), hashValue(a));

  auto other = a;
  other.severity = EventSeverity::error;
  EXPECT_NE(other, a);
}

TEST(EventSeverity, RawValuesAreExactLowerCaseNames) {
  const struct {
    const char* raw;
    std::optional<EventSeverity> severity;
  } cases[] = {
      {"debug", EventSeverity::debug},
      {"info", EventSeverity::info},
      {"warning", EventSeverity::warning},
      {"error", EventSeverity::error},
      {"Warning", std::nullopt},
      {"ERROR", std::nullopt},
      {"", std::nullopt},
      {" info", std::nullopt},
      {"fatal", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enumFromRawValue<EventSeverity>(c.raw), c.severity) << c.raw;
    // Refused spellings have no severity to turn back into text, and dereferencing an empty
    // optional is undefined.
    if (c.severity) {
      EXPECT_EQ(rawValue(*c.severity), c.raw);
    }
  }
}

TEST(EventLogItem, MakeGivesFreshIdsAndTheCurrentTime) {
  // Together with a second reading after make, this brackets the timestamp; the bounds include
  // equality because two clock readings can be the same.
  const auto before = Date::now();
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    auto item = EventLogItem::make(EventSeverity::info, "Session", "Started");
    ids.insert(item.id.toString());
    EXPECT_GE(item.timestamp, before);
    EXPECT_LE(item.timestamp, Date::now());
    EXPECT_TRUE(item.metadata.empty());
  }
  // A set drops duplicates, so 100 entries from 100 items mean that no id came up twice.
  EXPECT_EQ(ids.size(), 100u);
  const auto withMetadata =
      EventLogItem::make(EventSeverity::error, "Trust", "Rejected", {{"client", "Tablet"}});
  EXPECT_EQ(withMetadata.metadata.at("client"), "Tablet");
  EXPECT_EQ(withMetadata.category, "Trust");
  EXPECT_EQ(withMetadata.message, "Rejected");
}

}  // namespace
}  // namespace norvane
