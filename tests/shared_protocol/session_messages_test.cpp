/*
 * Encodes status, input, control-channel, terminal and chat records to compact JSON, compares the
 * text with exact strings or its key set, and decodes it again to compare with ==. Malformed text
 * goes through decodes, which turns a DecodingError into false. Two fixed UUIDs are kept both as
 * text and as parsed values, so an expected string can be built around the same id that the
 * encoder writes. The tests share nothing else and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "shared_protocol/chat_messages.h"
#include "shared_protocol/session_status_messages.h"
#include "shared_protocol/terminal_messages.h"

namespace norvane {
namespace {

const std::string kSid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const std::string kTid = "0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9";
// The text constants stand above these two because statics in one source file are initialised from
// top to bottom. Both texts must parse, since the result is dereferenced directly.
const Uuid kSessionID = *Uuid::fromString(kSid);
const Uuid kTerminalID = *Uuid::fromString(kTid);

// Collects top-level names only, in a sorted set, so a test using it pins which keys are written
// but not their order.
std::set<std::string> keysOf(const std::string& text) {
  std::set<std::string> keys;
  const json::Json parsed = json::parse(text);
  for (const auto& [k, v] : parsed.items()) keys.insert(k);
  return keys;
}

template <class T>
bool decodes(const std::string& text) {
  // A DecodingError is the one failure that counts as a refusal. Any other exception leaves this
  // helper and fails the calling test, so a crash of another sort cannot pass as a rejected text.
  try {
    json::decodeText<T>(text);
    return true;
  } catch (const json::DecodingError&) {
    return false;
  }
}

TEST(HostStatusMessage, OptionalKeysAndFalseBoolean) {
  // Two required members are filled and the optional ones are left empty, so the key set below
  // shows that an absent optional is left out rather than written as null.
  const HostStatusMessage bare{kSessionID, ConnectionState::connected, {}, {}, {}, {}, {}, {}, {},
                               {}};
  const std::string text = json::encodeCompact(bare);
  EXPECT_EQ(keysOf(text), (std::set<std::string>{"hostID", "connectionState"}));
  EXPECT_EQ(json::decodeText<HostStatusMessage>(text), bare);

  HostStatusMessage full = bare;
  full.activeSessionID = kSessionID;
  full.displayLayout = DisplayLayout{{}, std::nullopt, {}};
  full.selectedDisplayID = "1";
  full.sessionMode = SessionControlMode::viewOnly;
  full.thermalState = AppThermalState::serious;
  full.lowPowerModeEnabled = false;
  full.lockState = HostLockState::lockedOrLoginWindow;
  const std::string fullText = json::encodeCompact(full);
  // A false flag is a present value and must be written, otherwise the reader could not tell it
  // from an unset one.
  EXPECT_NE(fullText.find(R"("lowPowerModeEnabled":false)"), std::string::npos);
  // quality is still unset here, and setting its neighbours must not make its key appear.
  EXPECT_EQ(fullText.find("quality"), std::string::npos);
  EXPECT_EQ(json::decodeText<HostStatusMessage>(fullText), full);

  // One field differs, which shows that equality takes thermalState into account.
  HostStatusMessage hotter = full;
  hotter.thermalState = AppThermalState::critical;
  EXPECT_NE(hotter, full);

  // The object is left open so that a case can add members and the closing brace. The cases are:
  // connectionState absent, an unknown state, a malformed UUID, and an array in place of the
  // object.
  const std::string head = R"({"hostID":")" + kSid + R"(")";
  EXPECT_FALSE(decodes<HostStatusMessage>(head + "}"));
  EXPECT_FALSE(decodes<HostStatusMessage>(head + R"(,"connectionState":"paused"})"));
  EXPECT_FALSE(decodes<HostStatusMessage>(R"({"hostID":"nope","connectionState":"idle"})"));
  EXPECT_FALSE(decodes<HostStatusMessage>("[]"));
  // A null under an optional key reads the same as no key at all.
  const auto nulled =
      json::decodeText<HostStatusMessage>(head + R"(,"connectionState":"idle","quality":null})");
  EXPECT_FALSE(nulled.quality);
}

TEST(InputCommandMessage, CommandNeedsExactlyOneCase) {
  // The text stops after "command":, so a case supplies the command object and the brace that
  // closes the message. A command is an object whose single key names the case and whose payload
  // sits under "_0".
  const std::string head = R"({"sessionID":")" + kSid + R"(","command":)";
  const auto key = json::decodeText<InputCommandMessage>(
      head + R"({"key":{"_0":{"keyCode":36,"action":"down","modifiers":3}}}})");
  ASSERT_TRUE(std::holds_alternative<KeyCommand>(key.command));
  EXPECT_EQ(std::get<KeyCommand>(key.command).keyCode, 36);
  EXPECT_EQ(json::decodeText<InputCommandMessage>(json::encodeCompact(key)), key);

  // In order: no case, two cases at once, a payload not wrapped in "_0", a case name with the
  // wrong capital, and a message without sessionID.
  const std::string bad[] = {
      head + "{}}",
      head +
          R"({"text":{"_0":{"text":"a"}},"key":{"_0":{"keyCode":1,"action":"up","modifiers":0}}}})",
      head + R"({"text":{"text":"a"}}})",
      head + R"({"Text":{"_0":{"text":"a"}}}})",
      R"({"command":{"text":{"_0":{"text":"a"}}}})",
  };
  for (const auto& text : bad) EXPECT_FALSE(decodes<InputCommandMessage>(text)) << text;
  // This is the first text of the list above, so the loop has already shown that it throws. Here
  // the kind and the wording of the error are pinned.
  try {
    json::decodeText<InputCommandMessage>(head + "{}}");
  } catch (const json::DecodingError& e) {
    EXPECT_EQ(e.kind(), json::DecodingErrorKind::typeMismatch);
    EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
  }
}

TEST(ControlChannelRecords, RoundTripsAndFailures) {
  const ControlChannelAuthMessage auth{kSessionID, std::string(64, 'a')};
  // Comparing the whole string also pins the member order, which a round trip alone would not
  // notice.
  EXPECT_EQ(json::encodeCompact(auth),
            R"({"sessionID":")" + kSid + R"(","sessionToken":")" + std::string(64, 'a') + "\"}");
  EXPECT_EQ(json::decodeText<ControlChannelAuthMessage>(json::encodeCompact(auth)), auth);
  EXPECT_FALSE(decodes<ControlChannelAuthMessage>(R"({"sessionID":")" + kSid + R"("})"));

  // The slash and the non-ASCII letter must come back unchanged, whatever escaping the encoder
  // applies.
  const UnlockPasswordMessage unlock{kSessionID, "pa/ss wörd"};
  EXPECT_EQ(unlock, (UnlockPasswordMessage{kSessionID, "pa/ss wörd"}));
  EXPECT_EQ(json::decodeText<UnlockPasswordMessage>(json::encodeCompact(unlock)), unlock);
  // Equal values must hash equally, or hashed containers would lose them.
  EXPECT_EQ(hashValue(unlock), hashValue(UnlockPasswordMessage{kSessionID, "pa/ss wörd"}));

  const QualityAdjustMessage quality{StreamQualityPreset::ultra, "more detail"};
  EXPECT_EQ(json::encodeCompact(quality), R"({"requestedPreset":"ultra","reason":"more detail"})");
  // "high" is not a preset name, and in the next line the reason key is absent.
  EXPECT_FALSE(decodes<QualityAdjustMessage>(R"({"requestedPreset":"high","reason":""})"));
  EXPECT_FALSE(decodes<QualityAdjustMessage>(R"({"requestedPreset":"ultra"})"));

  const ErrorMessage error{"E1", "broken", true};
  EXPECT_EQ(json::encodeCompact(error), R"({"code":"E1","message":"broken","isRecoverable":true})");
  // Text is not converted to a boolean.
  EXPECT_FALSE(decodes<ErrorMessage>(R"({"code":"E1","message":"m","isRecoverable":"yes"})"));

  // One entry has a check date and the other has none. Date{5} is written as the bare number 5,
  // and the second entry gets no lastCheckedAt key.
  const PermissionStatusMessage permissions{
      {{PermissionKind::microphone, PermissionAuthorizationState::granted, Date{5}},
       {PermissionKind::localNetwork, PermissionAuthorizationState::restricted, {}}}};
  EXPECT_EQ(
      json::encodeCompact(permissions),
      R"({"permissions":[{"kind":"microphone","authorizationState":"granted","lastCheckedAt":5},)"
      R"({"kind":"localNetwork","authorizationState":"restricted"}]})");
  EXPECT_EQ(json::decodeText<PermissionStatusMessage>(json::encodeCompact(permissions)),
            permissions);
  // One unknown kind inside the list makes the whole message fail; the entry is not skipped.
  EXPECT_FALSE(decodes<PermissionStatusMessage>(
      R"({"permissions":[{"kind":"camera","authorizationState":"granted"}]})"));
}

TEST(TerminalMessages, OptionalFieldsAndBytes) {
  // Both ids without the surrounding braces, so that a test can append members and close the
  // object itself.
  const std::string ids = R"("sessionID":")" + kSid + R"(","terminalID":")" + kTid + R"(")";
  // Zero sizes are real values and are written; the unset term is what drops out.
  const TerminalOpenMessage open{kSessionID, kTerminalID, 0, 0, std::nullopt};
  EXPECT_EQ(json::encodeCompact(open), "{" + ids + R"(,"cols":0,"rows":0})");
  // Two tolerances in one text: null for an optional key reads as absent, and the unknown key "x"
  // is ignored.
  EXPECT_FALSE(json::decodeText<TerminalOpenMessage>("{" + ids +
                                                     R"(,"cols":80,"rows":24,"term":null,"x":1})")
                   .term);
  // An empty term stays a present, empty string. Had it been read as absent, the comparison with
  // "" would fail.
  EXPECT_EQ(
      json::decodeText<TerminalOpenMessage>("{" + ids + R"(,"cols":80,"rows":24,"term":""})").term,
      "");

  const TerminalCloseMessage close{kSessionID, kTerminalID, {}, {}, {}};
  EXPECT_EQ(json::encodeCompact(close), "{" + ids + "}");
  const TerminalCloseMessage exited{kSessionID, kTerminalID, -1, 9, std::string("shell-exited")};
  EXPECT_EQ(json::decodeText<TerminalCloseMessage>(json::encodeCompact(exited)), exited);

  const TerminalInputMessage input{kSessionID, kTerminalID, Bytes{0xE2, 0x82}};  // half a character
  // Data is raw bytes, so it need not be valid UTF-8. Two bytes make three Base64 characters and
  // one pad: E2 82 becomes "4oI=".
  EXPECT_EQ(json::encodeCompact(input), "{" + ids + R"(,"data":"4oI="})");
  EXPECT_EQ(json::decodeText<TerminalInputMessage>(json::encodeCompact(input)), input);
  EXPECT_TRUE(json::decodeText<TerminalInputMessage>("{" + ids + R"(,"data":""})").data.empty());
  EXPECT_EQ(TerminalInputMessage::maxChunkBytes, 16384);
  EXPECT_EQ(TerminalOutputMessage::maxChunkBytes, 32768);

  // The largest unsigned 64-bit value, 2^64 - 1. It has to travel as an integer, because a double
  // would round it to 2^64.
  const TerminalOutputMessage out1{kSessionID, kTerminalID, Bytes{'h', 'i'},
                                   18446744073709551615ull};
  const std::string outText = json::encodeCompact(out1);
  EXPECT_NE(outText.find(R"("sequence":18446744073709551615)"), std::string::npos);
  EXPECT_EQ(json::decodeText<TerminalOutputMessage>(outText), out1);
  TerminalOutputMessage out2 = out1;
  out2.sequence = 2;
  EXPECT_NE(out1, out2);
  EXPECT_NE(hashValue(out1), hashValue(out2));
  // 65535 is the largest size that fits 16 bits; DecodingFailures below shows 65536 being refused.
  EXPECT_EQ(json::encodeCompact(TerminalResizeMessage{kSessionID, kTerminalID, 65535, 1}),
            "{" + ids + R"(,"cols":65535,"rows":1})");
}

TEST(TerminalMessages, DecodingFailures) {
  const std::string ids = R"("sessionID":")" + kSid + R"(","terminalID":")" + kTid + R"(")";
  // In order: cols absent, negative, fractional, one past 65535, and quoted, then terminalID
  // absent and terminalID not a UUID.
  const std::string opens[] = {
      "{" + ids + R"(,"rows":24})",
      "{" + ids + R"(,"cols":-1,"rows":24})",
      "{" + ids + R"(,"cols":80.5,"rows":24})",
      "{" + ids + R"(,"cols":65536,"rows":24})",
      "{" + ids + R"(,"cols":"80","rows":24})",
      R"({"sessionID":")" + kSid + R"(","cols":80,"rows":24})",
      R"({"sessionID":")" + kSid + R"(","terminalID":"x","cols":80,"rows":24})",
  };
  for (const auto& text : opens) EXPECT_FALSE(decodes<TerminalOpenMessage>(text)) << text;
  EXPECT_FALSE(decodes<TerminalInputMessage>("{" + ids + R"(,"data":"not base64!"})"));
  // The same characters with their closing "=" are accepted in the test above, so the padding is
  // required.
  EXPECT_FALSE(decodes<TerminalInputMessage>("{" + ids + R"(,"data":"4oI"})"));
  EXPECT_FALSE(decodes<TerminalOutputMessage>("{" + ids + R"(,"data":"","sequence":-1})"));
  // One above the largest sequence number, which must be refused rather than wrapped to 0.
  EXPECT_FALSE(
      decodes<TerminalOutputMessage>("{" + ids + R"(,"data":"","sequence":18446744073709551616})"));
  // 2^31 is one past the signed 32-bit maximum, while -2^31 is the minimum and is accepted further
  // down.
  EXPECT_FALSE(decodes<TerminalCloseMessage>("{" + ids + R"(,"exitCode":2147483648})"));
  EXPECT_FALSE(decodes<TerminalCloseMessage>("{" + ids + R"(,"signal":"TERM"})"));
  EXPECT_TRUE(
      decodes<TerminalCloseMessage>("{" + ids + R"(,"exitCode":-2147483648,"signal":null})"));
}

TEST(SessionChatMessage, JsonFormRolesAndEquality) {
  // The two empty optionals disappear from the JSON, but the empty text is written as "". The half
  // second is exact in binary, so the date can be compared as text.
  const SessionChatMessage line{
      kSessionID, std::nullopt,     std::nullopt, "Ana", SessionChatSenderRole::client,
      "",         Date{787654321.5}};
  const std::string text = json::encodeCompact(line);
  EXPECT_EQ(
      text,
      R"({"id":")" + kSid +
          R"(","senderDisplayName":"Ana","senderRole":"client","text":"","sentAt":787654321.5})");
  EXPECT_EQ(json::decodeText<SessionChatMessage>(text), line);

  // Only the text changes. The ids still match, yet the messages differ, so equality covers
  // content and not just identity.
  SessionChatMessage edited = line;
  edited.text = "é";
  EXPECT_NE(edited, line);
  EXPECT_EQ(edited.id, line.id);
  SessionChatMessage full = line;
  full.sessionID = kTerminalID;
  full.senderID = kSessionID;
  full.senderRole = SessionChatSenderRole::system;
  EXPECT_EQ(json::decodeText<SessionChatMessage>(json::encodeCompact(full)), full);
  // The set merges equal hashes, so a size of 3 means that all three differ.
  std::unordered_set<std::size_t> hashes{hashValue(line), hashValue(edited), hashValue(full)};
  EXPECT_EQ(hashes.size(), 3u);

  // The role comes last so that a case can end the object with it. The "host" case proves the rest
  // of the text valid, which leaves the role as the reason the next two fail.
  const std::string head =
      R"({"id":")" + kSid + R"(","senderDisplayName":"A","text":"t","sentAt":1,"senderRole":)";
  EXPECT_TRUE(decodes<SessionChatMessage>(head + R"("host"})"));
  EXPECT_FALSE(decodes<SessionChatMessage>(head + R"("Host"})"));
  EXPECT_FALSE(decodes<SessionChatMessage>(head + R"("admin"})"));
  // The role is valid here. An optional id may be absent, but when present it must be a UUID.
  EXPECT_FALSE(decodes<SessionChatMessage>(head + R"("system","sessionID":"x"})"));
  EXPECT_FALSE(decodes<SessionChatMessage>(
      R"({"id":")" + kSid +
      R"(","senderDisplayName":"A","text":"t","sentAt":"yesterday","senderRole":"host"})"));
  // The text key is absent, which is refused although an empty text is accepted above.
  EXPECT_FALSE(decodes<SessionChatMessage>(
      R"({"id":")" + kSid + R"(","senderDisplayName":"A","senderRole":"host","sentAt":1})"));
  EXPECT_EQ(enumFromRawValue<SessionChatSenderRole>("system"), SessionChatSenderRole::system);
  EXPECT_FALSE(enumFromRawValue<SessionChatSenderRole>("System"));
}

}  // namespace
}  // namespace norvane
