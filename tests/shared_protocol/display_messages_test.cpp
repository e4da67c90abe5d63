/*
 * Pins the JSON form of the display configuration and display switch messages: key names and
 * order, optional fields, and the kind of error that each malformed payload gives. The tests start
 * from a valid message or JSON text, change one thing, and compare the decoded value, the encoded
 * text or the failure. Absent, null and empty values are told apart throughout, since decoding
 * treats null as absent but keeps an empty string or layout as a value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "message_test_support.h"
#include "shared_protocol/display_configuration_messages.h"
#include "shared_protocol/display_switch_messages.h"

namespace norvane::testing {
namespace {

// The text that kSessionID must encode to.
constexpr const char* kSessionText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

DisplayDescriptor display(const std::string& id, double x) {
  DisplayDescriptor d;
  d.id = id;
  d.name = "Screen " + id;
  d.frame = {{x, 0}, {1920, 1080}};
  d.pixelSize = {3840, 2160};
  d.scaleFactor = 2;
  d.refreshRate = 60;
  // Only a display placed at x 0 is primary, so display("1", 0) and display("2", 1920) make a pair
  // with one primary screen.
  d.isPrimary = x == 0;
  d.isActive = true;
  return d;
}

DisplayConfigurationChangedMessage configurationMessage() {
  DisplayStreamConfiguration configuration;
  configuration.displayID = "69733248";
  configuration.displayName = "Built-in";
  configuration.pixelWidth = 3840;
  configuration.pixelHeight = 2160;
  configuration.logicalWidth = 1920;
  configuration.logicalHeight = 1080;
  configuration.backingScaleFactor = 2;
  configuration.streamWidth = 1920;
  configuration.streamHeight = 1080;
  configuration.captureRect = {{0, 0}, {1920, 1080}};
  // Layout and reason start out absent, and tests fill them as needed. The time's fraction, .125,
  // is exact in binary, so it can be compared with plain equality.
  return {kSessionID, configuration, std::nullopt, std::nullopt, Date{787654321.125}};
}

TEST(DisplayConfigurationChangedMessage, LeavesAbsentLayoutAndReasonOut) {
  const auto message = configurationMessage();
  const auto node = json::encode(message);
  std::vector<std::string> keys;
  for (const auto& [key, value] : node.items()) keys.push_back(key);
  // Compares order as well as names; an absent optional leaves no key at all, not a null.
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionID", "configuration", "changedAt"}));
  EXPECT_EQ(node["sessionID"], kSessionText);
  EXPECT_EQ(node["changedAt"], 787654321.125);
  EXPECT_EQ(node["configuration"], json::encode(message.configuration));
  EXPECT_EQ(json::decodeText<DisplayConfigurationChangedMessage>(json::encodeCompact(message)),
            message);

  // Null is accepted on input and means the same as a missing key, though the encoder writes
  // neither.
  auto withNulls = json::Json::parse(json::encodeCompact(message));
  withNulls["layout"] = nullptr;
  withNulls["reason"] = nullptr;
  EXPECT_EQ(json::decode<DisplayConfigurationChangedMessage>(withNulls), message);
}

TEST(DisplayConfigurationChangedMessage, CarriesLayoutAndReasonWhenPresent) {
  auto message = configurationMessage();
  // Two screens 1920 wide stand side by side, which gives the overall frame of 3840 by 1080.
  message.layout =
      DisplayLayout{{display("1", 0), display("2", 1920)}, "1", {{0, 0}, {3840, 1080}}};
  message.reason = "displaySwitch";
  const auto node = json::encode(message);
  EXPECT_EQ(node["layout"], json::encode(*message.layout));
  EXPECT_EQ(node["reason"], "displaySwitch");
  EXPECT_EQ(json::decodeText<DisplayConfigurationChangedMessage>(json::encodeCompact(message)),
            message);

  // An empty layout must come back as a present value, not as an absent one.
  message.layout = DisplayLayout{};  // no displays
  EXPECT_EQ(json::decodeText<DisplayConfigurationChangedMessage>(json::encodeCompact(message)),
            message);

  // An empty reason differs from no reason, in equality and in the hash.
  auto emptyReason = configurationMessage();
  emptyReason.reason = "";
  EXPECT_NE(emptyReason, configurationMessage());
  EXPECT_NE(hashValue(emptyReason), hashValue(configurationMessage()));
}

TEST(DisplayConfigurationChangedMessage, FailsWithoutARequiredKeyOrWithAnUncodableValue) {
  const auto full = json::Json::parse(json::encodeCompact(configurationMessage()));
  for (const char* key : {"sessionID", "configuration", "changedAt"}) {
    auto text = full;
    text.erase(key);
    EXPECT_EQ(decodeFailure<DisplayConfigurationChangedMessage>(json::writeCompact(text)),
              DecodingErrorKind::keyNotFound)
        << key;
  }
  // A layout that is present but lacks its keys is an error; being optional does not make it read
  // as absent.
  auto badLayout = full;
  badLayout["layout"] = json::Json::object();
  EXPECT_EQ(decodeFailure<DisplayConfigurationChangedMessage>(json::writeCompact(badLayout)),
            DecodingErrorKind::keyNotFound);
  auto badReason = full;
  badReason["reason"] = 3;
  EXPECT_EQ(decodeFailure<DisplayConfigurationChangedMessage>(json::writeCompact(badReason)),
            DecodingErrorKind::typeMismatch);

  // JSON has no way to write infinity, so encoding throws.
  auto infinite = configurationMessage();
  infinite.configuration.streamWidth = std::numeric_limits<double>::infinity();
  EXPECT_THROW(json::encodeCompact(infinite), json::EncodingError);
}

constexpr const char* kRequest =
    R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","targetDisplayID":"2",)"
    R"("senderDeviceID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","requestedAt":10.5})";
constexpr const char* kResult =
    R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","selectedDisplayID":"2",)"
    R"("senderDeviceID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","status":"completed","startedAt":10.5,)"
    R"("completedAt":11.25})";

TEST(DisplaySwitchMessages, CodeTheirKeysExactly) {
  EXPECT_EQ(decodeAndReencode<DisplaySwitchRequestMessage>(kRequest),
            (DisplaySwitchRequestMessage{kSessionID, "2", kDeviceID, Date{10.5}}));
  // kResult has no reason key, hence the nullopt.
  const DisplaySwitchResultMessage result{
      kSessionID,   "2",        kDeviceID,  DisplaySwitchStatus::completed,
      std::nullopt, Date{10.5}, Date{11.25}};
  EXPECT_EQ(decodeAndReencode<DisplaySwitchResultMessage>(kResult), result);

  auto withReason = result;
  withReason.status = DisplaySwitchStatus::failed;
  withReason.reason = "";
  // The empty reason is still written, between status and startedAt.
  EXPECT_EQ(
      json::encodeCompact(withReason),
      R"({"sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","selectedDisplayID":"2",)"
      R"("senderDeviceID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","status":"failed","reason":"",)"
      R"("startedAt":10.5,"completedAt":11.25})");
  // Puts the status back so that the reason is the only difference from result; otherwise the
  // inequality below could come from the status.
  withReason.status = DisplaySwitchStatus::completed;
  EXPECT_NE(withReason, result);
  EXPECT_NE(hashValue(withReason), hashValue(result));

  auto nullReason = json::Json::parse(kResult);
  nullReason["reason"] = nullptr;
  // Unknown keys are skipped when decoding.
  nullReason["extra"] = "ignored";
  EXPECT_EQ(json::decode<DisplaySwitchResultMessage>(nullReason), result);

  // Decoding does not demand a non-empty display ID.
  auto emptyTarget = json::Json::parse(kRequest);
  emptyTarget["targetDisplayID"] = "";
  EXPECT_EQ(json::decode<DisplaySwitchRequestMessage>(emptyTarget).targetDisplayID, "");

  // Checks each status in both directions, from text to value and back.
  for (const auto& [raw, status] : {std::pair{"accepted", DisplaySwitchStatus::accepted},
                                    std::pair{"completed", DisplaySwitchStatus::completed},
                                    std::pair{"rejected", DisplaySwitchStatus::rejected},
                                    std::pair{"failed", DisplaySwitchStatus::failed}}) {
    EXPECT_EQ(enumFromRawValue<DisplaySwitchStatus>(raw), status);
    EXPECT_EQ(rawValue(status), raw);
  }
  // Raw values are matched exactly, without trimming the leading space.
  EXPECT_EQ(enumFromRawValue<DisplaySwitchStatus>(" failed"), std::nullopt);
}

TEST(DisplaySwitchMessages, RejectMalformedPayloads) {
  // These helpers alter one member of a valid payload, so the failure can only come from that
  // member.
  auto withStatus = [](const char* status) {
    auto j = json::Json::parse(kResult);
    j["status"] = status;
    return json::writeCompact(j);
  };
  auto without = [](const char* text, const char* key) {
    auto j = json::Json::parse(text);
    j.erase(key);
    return json::writeCompact(j);
  };
  // A string that names no status is corrupt data and not a type mismatch; "Completed" fails
  // because case matters.
  EXPECT_EQ(decodeFailure<DisplaySwitchResultMessage>(withStatus("Completed")),
            DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(decodeFailure<DisplaySwitchResultMessage>(withStatus("done")),
            DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(decodeFailure<DisplaySwitchRequestMessage>(without(kRequest, "requestedAt")),
            DecodingErrorKind::keyNotFound);
  EXPECT_EQ(decodeFailure<DisplaySwitchResultMessage>(without(kResult, "completedAt")),
            DecodingErrorKind::keyNotFound);
  // Each record's payload is not the other's.
  EXPECT_EQ(decodeFailure<DisplaySwitchResultMessage>(kRequest), DecodingErrorKind::keyNotFound);
  EXPECT_EQ(decodeFailure<DisplaySwitchRequestMessage>(kResult), DecodingErrorKind::keyNotFound);

  // Device IDs are read in either letter case and give the same value. One digit fewer, with 11 in
  // the last group where 12 are needed, makes the ID corrupt data.
  auto lowerCaseIDs = json::Json::parse(kRequest);
  lowerCaseIDs["senderDeviceID"] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  EXPECT_EQ(json::decode<DisplaySwitchRequestMessage>(lowerCaseIDs).senderDeviceID, kDeviceID);
  lowerCaseIDs["senderDeviceID"] = "3f2504e0-4f89-41d3-9a0c-0305e82c330";
  EXPECT_EQ(decodeFailure<DisplaySwitchRequestMessage>(json::writeCompact(lowerCaseIDs)),
            DecodingErrorKind::dataCorrupted);
  // A number inside a string is not converted to a date.
  auto textDate = json::Json::parse(kRequest);
  textDate["requestedAt"] = "10.5";
  EXPECT_EQ(decodeFailure<DisplaySwitchRequestMessage>(json::writeCompact(textDate)),
            DecodingErrorKind::typeMismatch);
}

}  // namespace
}  // namespace norvane::testing
