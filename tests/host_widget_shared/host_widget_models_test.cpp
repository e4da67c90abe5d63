// The snapshot's JSON form, the action and phase names and the action URLs the widget and the
// host's URL handler exchange.

#include <gtest/gtest.h>

#include <string>

#include "host_widget_shared/host_widget_models.h"

namespace norvane {
namespace {

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The span looks at the caller's characters without copying them, so they must outlive the call.
// An empty text becomes an empty span.
std::optional<HostWidgetSnapshot> decodeText(std::string_view json) {
  return HostWidgetSnapshot::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// Fills every optional field, so that encoding writes all the keys. The display name has quotes
// that need escaping, and the two dates cover a fractional and a whole number of seconds.
HostWidgetSnapshot fullSnapshot() {
  return HostWidgetSnapshot{
      .phase = HostWidgetPhase::live,
      .statusTitle = "connected to Ann",
      .hostName = "norvane host",
      .primaryAddress = "10.0.0.5:9471",
      .addressLabel = "lan",
      .connectedClient = "Ann",
      .pendingPairingRequest =
          HostWidgetPendingPairingRequest{"Bob's \"tablet\"", "ab12", Date{120.5}},
      .updatedAt = Date{60},
  };
}

TEST(HostWidgetSnapshot, EncodesCompactWithFieldNamesAndSecondsSince2001) {
  // Written out by hand: key names, order, escaping, nesting and numbers as the widget reads them.
  EXPECT_EQ(text(fullSnapshot().encode()),
            R"({"phase":"live","statusTitle":"connected to Ann","hostName":"norvane host",)"
            R"("primaryAddress":"10.0.0.5:9471","addressLabel":"lan","connectedClient":"Ann",)"
            R"("pendingPairingRequest":{"displayName":"Bob's \"tablet\"","fingerprint":"ab12",)"
            R"("deadline":120.5},"updatedAt":60})");

  // The reference date 2001-01-01 is 978307200 in Unix seconds, so this value is 60 seconds after
  // it and is written as 60. The optional fields are left unset, and their keys are then missing
  // from the JSON instead of being written as null.
  HostWidgetSnapshot bare{.phase = HostWidgetPhase::idle,
                          .statusTitle = "stopped",
                          .hostName = "norvane host",
                          .updatedAt = Date::fromUnixSeconds(978307260)};  // 2001-01-01 00:01 UTC
  EXPECT_EQ(text(bare.encode()),
            R"({"phase":"idle","statusTitle":"stopped","hostName":"norvane host","updatedAt":60})");
}

TEST(HostWidgetSnapshot, DecodesAnyKeyOrderAndRefusesMissingOrUnknownValues) {
  // The round trip comes first. The cases below use hand-written JSON, so an error made alike in
  // encode() and decode() cannot hide there.
  ASSERT_EQ(decodeText(text(fullSnapshot().encode())), fullSnapshot());

  // Held as an optional so that it can stand in the table beside std::nullopt. The four empty
  // braces are the address, its label, the client and the pairing request.
  const std::optional<HostWidgetSnapshot> bare =
      HostWidgetSnapshot{HostWidgetPhase::setup, "setup required", "h", {}, {}, {}, {}, Date{1.25}};
  struct Case {
    const char* name;
    const char* json;
    std::optional<HostWidgetSnapshot> expected;
  };
  // The first three inputs differ in form but give the same snapshot. Each of the four required
  // keys is then left out once. A wrong type or an incomplete nested request refuses the whole
  // snapshot, not just the field concerned.
  const Case cases[] = {
      {"reordered",
       R"({"updatedAt":1.25,"hostName":"h","statusTitle":"setup required","phase":"setup"})", bare},
      {"null optionals are absent",
       R"({"phase":"setup","statusTitle":"setup required","hostName":"h","updatedAt":1.25,)"
       R"("primaryAddress":null,"pendingPairingRequest":null})",
       bare},
      {"unknown keys ignored",
       R"({"phase":"setup","statusTitle":"setup required","hostName":"h","updatedAt":1.25,"x":[]})",
       bare},
      {"no phase", R"({"statusTitle":"s","hostName":"h","updatedAt":1})", std::nullopt},
      {"no statusTitle", R"({"phase":"idle","hostName":"h","updatedAt":1})", std::nullopt},
      {"no hostName", R"({"phase":"idle","statusTitle":"s","updatedAt":1})", std::nullopt},
      {"no updatedAt", R"({"phase":"idle","statusTitle":"s","hostName":"h"})", std::nullopt},
      {"phase in capitals", R"({"phase":"Idle","statusTitle":"s","hostName":"h","updatedAt":1})",
       std::nullopt},
      {"unknown phase", R"({"phase":"paused","statusTitle":"s","hostName":"h","updatedAt":1})",
       std::nullopt},
      {"date as text", R"({"phase":"idle","statusTitle":"s","hostName":"h","updatedAt":"1"})",
       std::nullopt},
      {"request without deadline",
       R"({"phase":"idle","statusTitle":"s","hostName":"h","updatedAt":1,)"
       R"("pendingPairingRequest":{"displayName":"a","fingerprint":"b"}})",
       std::nullopt},
      {"array", R"([])", std::nullopt},
      {"truncated", R"({"phase":"idle")", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeText(c.json), c.expected);
  }
}

TEST(HostWidgetSnapshot, PlaceholderIsTheFixedSample) {
  // The date passed in is the one part that varies: Date{5} appears as "updatedAt":5. The sample
  // has no client and no pairing request, so those keys do not appear.
  const auto sample = HostWidgetSnapshot::placeholder(Date{5});
  EXPECT_EQ(text(sample.encode()),
            R"({"phase":"ready","statusTitle":"ready","hostName":"Norvane Host",)"
            R"("primaryAddress":"192.168.1.148:9471","addressLabel":"lan","updatedAt":5})");
}

TEST(HostWidgetRawValues, MatchExactlyAndOnlyExactly) {
  const std::pair<HostWidgetAction, const char*> actions[] = {
      {HostWidgetAction::start, "start"},
      {HostWidgetAction::stop, "stop"},
      {HostWidgetAction::restart, "restart"},
      {HostWidgetAction::approvePairing, "approve-pairing"},
      {HostWidgetAction::rejectPairing, "reject-pairing"},
      {HostWidgetAction::approveConnection, "approve-connection"},
      {HostWidgetAction::rejectConnection, "reject-connection"},
  };
  // Each action goes both ways twice, as a bare name and as a URL, so a name changed on one side
  // only fails here.
  for (const auto& [action, raw] : actions) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(rawValue(action), raw);
    EXPECT_EQ(fromRawValue<HostWidgetAction>(raw), action);
    EXPECT_EQ(url(action), std::string("orlendo://action/") + raw);
    EXPECT_EQ(actionFromURL(url(action)), action);
  }
  // The phases start from their text, so a name the parser does not know stops the test at the
  // assertion before the optional is dereferenced.
  for (const char* phase : {"idle", "ready", "connecting", "live", "error", "setup"}) {
    SCOPED_TRACE(phase);
    auto parsed = fromRawValue<HostWidgetPhase>(phase);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(rawValue(*parsed), phase);
  }
  // Nothing is trimmed or folded to lower case before matching. "approvePairing" is the spelling
  // of the enumerator, while the raw value is "approve-pairing".
  for (const char* other : {"Start", "start ", "start\n", " start", "approvePairing", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(fromRawValue<HostWidgetAction>(other));
  }
  EXPECT_FALSE(fromRawValue<HostWidgetPhase>("Live"));
}

TEST(HostWidgetActionURL, FollowsSchemeHostAndLastPathComponent) {
  struct Case {
    const char* url;
    std::optional<HostWidgetAction> expected;
  };
  // The host must be exactly "action", while a user or port beside it is ignored. The action is
  // the last path component after percent-decoding: "st%6Fp" gives "stop", but "start%20" gives
  // "start " and matches nothing. A trailing slash, query or fragment does not change it. A
  // malformed URL is refused as a whole even when its path names an action, as with the bare
  // space, "%2", "%zz", a second '#' or the port "x".
  const Case cases[] = {
      {"orlendo://action/reject-connection", HostWidgetAction::rejectConnection},
      {"orlendo://action/extra/start", HostWidgetAction::start},
      {"orlendo://action/stop?x=1&y#frag", HostWidgetAction::stop},
      {"orlendo://action/stop/", HostWidgetAction::stop},
      {"orlendo://action/st%6Fp", HostWidgetAction::stop},
      {"orlendo://user@action:7/stop", HostWidgetAction::stop},
      {"orlendo://actions/start", std::nullopt},
      {"orlendo://Action/start", std::nullopt},
      {"orlendo://other/start", std::nullopt},
      {"orlendox://action/start", std::nullopt},
      {"ORLENDO://action/start", std::nullopt},
      {"https://action/start", std::nullopt},
      {"orlendo://action", std::nullopt},
      {"orlendo://action/", std::nullopt},
      {"orlendo://action?code=AAAAAAAA", std::nullopt},
      {"orlendo://action/START", std::nullopt},
      {"orlendo://action/start%20", std::nullopt},
      {"orlendo:action/start", std::nullopt},
      {"orlendo:/action/start", std::nullopt},
      {"orlendo://action/start now", std::nullopt},
      {"orlendo://action/stop%2", std::nullopt},
      {"orlendo://action/stop%zz", std::nullopt},
      {"orlendo://action/stop#a#b", std::nullopt},
      {"orlendo://action:x/stop", std::nullopt},
      {"orlendo://action/stop\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(actionFromURL(c.url), c.expected);
  }
}

TEST(HostWidgetActionURL, CarriesTheFirstCodeQueryItem) {
  struct Case {
    const char* url;
    std::optional<std::string> code;
  };
  // The first item named exactly "code" decides. In the second URL x is passed over, "AB%43D"
  // decodes to "ABCD" and the later ZZZZ is ignored. An empty value counts as a code and does not
  // fall through to the next item, whereas "code" without '=' counts as none. A plus sign stays a
  // plus sign, and bytes that are not UTF-8 after decoding give no code.
  const Case cases[] = {
      {"orlendo://action/approve-pairing?code=ABCDEFG2", "ABCDEFG2"},
      {"orlendo://action/approve-pairing?x=1&code=AB%43D&code=ZZZZ", "ABCD"},
      {"orlendo://action/approve-pairing?code=&code=ZZZZ", ""},
      {"orlendo://action/approve-pairing?code=A+B", "A+B"},
      {"orlendo://action/approve-pairing?code", std::nullopt},
      {"orlendo://action/approve-pairing?codes=ABCDEFG2", std::nullopt},
      {"orlendo://action/approve-pairing?code=%FF", std::nullopt},
      {"orlendo://action/approve-pairing#code=ABCDEFG2", std::nullopt},
      {"orlendo://action/approve-pairing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parseActionURL(c.url);
    // A missing or undecodable code does not make the URL invalid. The action is still returned,
    // so a caller has to check the code separately.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->action, HostWidgetAction::approvePairing);
    EXPECT_EQ(parsed->code, c.code);
  }
}

}  // namespace
}  // namespace norvane
