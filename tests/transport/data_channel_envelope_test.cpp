/*
 * Fixes the envelope's JSON form and the behaviour of its factories and decoders. An envelope is
 * built by hand or wrapped around a record, encoded to wire bytes, decoded and compared. Exact
 * texts, limits and error kinds are spelled out because both ends of the channel must agree on
 * them. Decoding the envelope and decoding the record in its payload are separate steps: the first
 * needs a known kind and well-formed fields, the second looks only at the payload bytes. Nothing
 * here checks a tag, so the authentication fields are filled with arbitrary bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "envelope_test_support.h"
#include "transport/data_channel_envelope.h"

namespace norvane {
namespace {

using testing::bytesOf;
using testing::kSession;
using testing::textOf;

// Differs from kSession, so a test notices when a record's other id ends up as the envelope's
// session.
const Uuid kTerminal = Uuid::fromString("11111111-2222-4333-8444-555555555555").value();

// The smallest envelope: the three required fields and no optional one. Its "{}" payload appears
// on the wire as "e30=".
DataChannelEnvelope bareEnvelope(DataChannelMessageKind kind = DataChannelMessageKind::pong) {
  return DataChannelEnvelope{kind,         std::nullopt, Date{787654321.5}, bytesOf("{}"),
                             std::nullopt, std::nullopt, std::nullopt};
}

// Sets every optional field. The counter is 2^64 - 1, which a double cannot hold exactly, so
// passing numbers through floating point would show. Nonce and tag have the real lengths, 12 and
// 32, but sign nothing.
DataChannelEnvelope fullEnvelope() {
  return DataChannelEnvelope{DataChannelMessageKind::inputCommand,
                             kSession,
                             Date{787654321.1234568},
                             bytesOf("{\"a\":1}"),
                             18446744073709551615ull,
                             Bytes(12, 0xAB),
                             Bytes(32, 0xCD)};
}

TEST(DataChannelMessageKind, TextsAndOrdinalsAreFixed) {
  // Listed in ordinal order, since the loop uses the index as the expected ordinal. Inserting a
  // kind in the middle shifts those after it and fails here.
  const std::vector<std::string_view> texts = {"controlAuth",
                                               "inputCommand",
                                               "ping",
                                               "pong",
                                               "hostStatus",
                                               "displayLayout",
                                               "displayConfigurationChanged",
                                               "displaySwitch",
                                               "cursorState",
                                               "chatMessage",
                                               "fileTransfer",
                                               "error",
                                               "qualityAdjust",
                                               "setActiveDisplays",
                                               "requestKeyframe",
                                               "unlockPassword",
                                               "audioFrame",
                                               "clipboardSync",
                                               "clipboardRequest",
                                               "terminalOpen",
                                               "terminalInput",
                                               "terminalOutput",
                                               "terminalResize",
                                               "terminalClose"};
  const auto kinds = allCases<DataChannelMessageKind>();
  // Equal sizes make the indexing below valid and also catch a kind that was added without its
  // text.
  ASSERT_EQ(kinds.size(), texts.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(ordinal(kinds[i]), i);
    EXPECT_EQ(rawValue(kinds[i]), texts[i]);
    EXPECT_EQ(enumFromRawValue<DataChannelMessageKind>(texts[i]), kinds[i]);
    // Every kind survives a whole envelope's wire form.
    const auto decoded = DataChannelEnvelope::wireDecode(bareEnvelope(kinds[i]).wireEncode());
    EXPECT_EQ(decoded.kind, kinds[i]);
  }
}

TEST(DataChannelMessageKind, OtherTextsHaveNoKindAndFailTheWholeEnvelope) {
  // The match is exact: no case folding, no trimming and no fallback for unknown names.
  for (const char* text : {"Pong", "PONG", "requestkeyframe", "pong ", "", "videoFrame"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(enumFromRawValue<DataChannelMessageKind>(text));
    // Everything but the kind is valid, so the kind alone makes the decode throw. There is no
    // half-decoded envelope for an unknown message.
    const std::string wire =
        std::string("{\"kind\":\"") + text + "\",\"timestamp\":1,\"payload\":\"\"}";
    EXPECT_THROW(DataChannelEnvelope::wireDecode(wire), json::DecodingError);
  }
}

TEST(DataChannelEnvelopeJson, AbsentFieldsAreLeftOutAndNullsReadAsAbsent) {
  // Absent optionals leave no key behind, not even a null, while reading accepts both forms.
  // Encoding a decoded envelope may therefore give shorter text than came in.
  const auto envelope = bareEnvelope();
  EXPECT_EQ(textOf(envelope.wireEncode()),
            R"({"kind":"pong","timestamp":787654321.5,"payload":"e30="})");
  const std::string withNulls =
      R"({"kind":"pong","sessionID":null,"timestamp":787654321.5,"payload":"e30=","authCounter":null,)"
      R"("authNonce":null,"authTag":null})";
  EXPECT_EQ(DataChannelEnvelope::wireDecode(withNulls), envelope);
  // Unknown keys, even nested ones, are skipped and key order is free, so a peer that sends extra
  // fields can still be read.
  const std::string withExtraKeys =
      R"({"extra":{"nested":[1,2]},"payload":"e30=","timestamp":787654321.5,"kind":"pong","v":2})";
  EXPECT_EQ(DataChannelEnvelope::wireDecode(withExtraKeys), envelope);
}

TEST(DataChannelEnvelopeJson, FullEnvelopeUsesUpperCaseUuidExactCounterAndPaddedBase64) {
  // The expected text also fixes the key order. The payload's 7 bytes take three base64 groups,
  // the last holding one byte, hence the "==" at its end.
  const std::string wire = textOf(fullEnvelope().wireEncode());
  EXPECT_EQ(
      wire,
      R"({"kind":"inputCommand","sessionID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301",)"
      R"("timestamp":787654321.1234568,"payload":"eyJhIjoxfQ==","authCounter":18446744073709551615,)"
      R"("authNonce":"q6urq6urq6urq6ur","authTag":"zc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc0="})");
  // Lower-case UUID text on input names the same session.
  std::string lower = wire;
  // Only the 36 characters of the session id change. Ids compare by value, so the decoded envelope
  // equals the original although the text differs.
  lower.replace(lower.find("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), 36,
                "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(DataChannelEnvelope::wireDecode(lower), fullEnvelope());
}

TEST(DataChannelEnvelopeJson, EncodeThenDecodeGivesAnEqualEnvelopeTimestampBitsIncluded) {
  // Values that expose weak number formatting: 0.1 has no exact binary form, the nextafter value
  // differs from 787654321 only in its last bit, and 4.9e-324 is the smallest positive double.
  const double timestamps[] = {0.0,
                               0.1,
                               -5.25,
                               787654321.1234568,
                               std::nextafter(787654321.0, 1e300),
                               1e-7,
                               123456789012.345,
                               4.9e-324};
  for (double t : timestamps) {
    SCOPED_TRACE(t);
    DataChannelEnvelope e = fullEnvelope();
    e.timestamp = Date{t};
    const auto decoded = DataChannelEnvelope::wireDecode(e.wireEncode());
    EXPECT_EQ(decoded, e);
    // Compares the bits, because == would treat 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(&decoded.timestamp.secondsSince2001, &t, sizeof t), 0);
  }
}

TEST(DataChannelEnvelopeJson, EqualEnvelopesHashAlikeAndEveryFieldCounts) {
  std::unordered_set<DataChannelEnvelope, ValueHash> set;
  // The second insert has to be recognised as a duplicate, which needs both an equal hash and
  // equality.
  set.insert(fullEnvelope());
  set.insert(fullEnvelope());
  EXPECT_EQ(set.size(), 1u);
  auto other = fullEnvelope();
  // Flips one bit in the last tag byte, 0xCD to 0xCC, so an equality that skipped the tag or
  // stopped early would be noticed.
  other.authTag->back() ^= 1;
  EXPECT_NE(other, fullEnvelope());
  set.insert(other);
  EXPECT_EQ(set.size(), 2u);
}

TEST(DataChannelEnvelopeWire, OverTheLimitFailsWithTheSizesWithoutParsing) {
  // Not JSON at all: a parse attempt would report a decoding error instead.
  const std::string oversized(
      static_cast<std::size_t>(DataChannelEnvelope::maxWirePayloadBytes) + 1, 'x');
  try {
    // The size test has to come before the parser, so that an oversized message costs no parsing
    // work.
    DataChannelEnvelope::wireDecode(oversized);
    FAIL() << "accepted an oversized envelope";
  } catch (const DataChannelEnvelopeError& e) {
    EXPECT_EQ(e.errorCase(), DataChannelEnvelopeError::Case::oversizedPayload);
    // The error carries both numbers: 1048576 + 1 received against a limit of 1048576.
    EXPECT_EQ(e.actual(), 1048577);
    EXPECT_EQ(e.limit(), 1048576);
    EXPECT_STREQ(e.what(), "Data channel payload 1048577 bytes exceeds 1048576-byte limit");
  }
}

TEST(DataChannelEnvelopeWire, ExactlyTheLimitDecodes) {
  DataChannelEnvelope e = bareEnvelope();
  // 700000 bytes become 933336 base64 characters, close to the limit but still below it with the
  // other fields.
  e.payload = Bytes(700000, 0x42);
  std::string wire = textOf(e.wireEncode());
  // Guards the subtraction below, which would wrap around if the text were already longer than the
  // limit.
  ASSERT_LT(wire.size(), 1048576u);
  wire.append(1048576 - wire.size(), ' ');  // trailing white space is valid JSON
  EXPECT_EQ(DataChannelEnvelope::wireDecode(wire), e);
  // One more space goes over the limit. The text is still valid JSON, so size alone causes the
  // refusal.
  wire.push_back(' ');
  EXPECT_THROW(DataChannelEnvelope::wireDecode(wire), DataChannelEnvelopeError);
}

TEST(DataChannelEnvelopeWire, MalformedInputFailsWithATypedDecodingError) {
  // Pairs a broken text with the kind of error it must give, so callers can tell bad bytes from a
  // wrong shape.
  struct Case {
    const char* name;
    std::string wire;
    json::DecodingErrorKind kind;
  };
  using K = json::DecodingErrorKind;
  // Close neighbours separate the kinds: a missing payload is keyNotFound, a null one
  // valueNotFound and a number for the kind typeMismatch. Text that has the right JSON type but
  // cannot be converted, such as "e30" without its padding, is dataCorrupted. So is a counter of
  // 2^64, one more than the field can hold. The 5000 nested brackets sit under an unknown key, so
  // skipped values are bounded in depth too.
  const std::vector<Case> cases = {
      {"empty", "", K::dataCorrupted},
      {"not json", "kind=pong", K::dataCorrupted},
      {"truncated", R"({"kind":"pong","timestamp":1,"payload":"e30=")", K::dataCorrupted},
      {"trailing garbage", R"({"kind":"pong","timestamp":1,"payload":""}x)", K::dataCorrupted},
      {"invalid utf8", "{\"kind\":\"po\xFFng\",\"timestamp\":1,\"payload\":\"\"}",
       K::dataCorrupted},
      {"array", R"([{"kind":"pong"}])", K::typeMismatch},
      {"missing kind", R"({"timestamp":1,"payload":""})", K::keyNotFound},
      {"missing timestamp", R"({"kind":"pong","payload":""})", K::keyNotFound},
      {"missing payload", R"({"kind":"pong","timestamp":1})", K::keyNotFound},
      {"null payload", R"({"kind":"pong","timestamp":1,"payload":null})", K::valueNotFound},
      {"kind as number", R"({"kind":3,"timestamp":1,"payload":""})", K::typeMismatch},
      {"timestamp as text", R"({"kind":"pong","timestamp":"1","payload":""})", K::typeMismatch},
      {"bad uuid", R"({"kind":"pong","sessionID":"3F2504E0","timestamp":1,"payload":""})",
       K::dataCorrupted},
      {"bad base64 payload", R"({"kind":"pong","timestamp":1,"payload":"e30"})", K::dataCorrupted},
      {"bad base64 nonce", R"({"kind":"pong","timestamp":1,"payload":"","authNonce":"!!!!"})",
       K::dataCorrupted},
      {"negative counter", R"({"kind":"pong","timestamp":1,"payload":"","authCounter":-1})",
       K::dataCorrupted},
      {"fractional counter", R"({"kind":"pong","timestamp":1,"payload":"","authCounter":1.5})",
       K::dataCorrupted},
      {"counter over u64",
       R"({"kind":"pong","timestamp":1,"payload":"","authCounter":18446744073709551616})",
       K::dataCorrupted},
      {"deep nesting",
       R"({"kind":"pong","timestamp":1,"payload":"","x":)" + std::string(5000, '[') +
           std::string(5000, ']') + "}",
       K::dataCorrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only DecodingError is caught; an exception of another type leaves the loop and fails the
    // test.
    try {
      DataChannelEnvelope::wireDecode(c.wire);
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

// Age is the reader's clock minus the stamp: 30 s late and 5 s early still pass, a millisecond
// more does not. The stamp's .5 is exact, so the whole-second edges are hit without rounding.
TEST(DataChannelEnvelopeFreshness, WindowIncludesBothEnds) {
  const DataChannelEnvelope e = bareEnvelope();
  const double t = e.timestamp.secondsSince2001;
  struct Case {
    double age;
    bool fresh;
  };
  for (const Case c : {Case{0, true}, Case{30.0, true}, Case{-5.0, true}, Case{30.001, false},
                       Case{-5.001, false}, Case{3600, false}, Case{-3600, false}}) {
    SCOPED_TRACE(c.age);
    EXPECT_EQ(e.hasAcceptableTimestamp(Date{t + c.age}), c.fresh);
  }
  // Called without an argument the check uses the current time, and a factory stamps its envelope
  // with the same clock.
  EXPECT_TRUE(DataChannelEnvelope::error(ErrorMessage{"x", "y", false}).hasAcceptableTimestamp());
}

// Checks what every factory shares: the kind, the session rule, the current time, the record's
// compact JSON as payload, no authentication, and the matching decoder giving the record back
// (compared by JSON, as the clipboard records have no equality).
template <class Record>
void expectWrapped(const DataChannelEnvelope& e, DataChannelMessageKind kind,
                   std::optional<Uuid> session, const Record& record,
                   Record (DataChannelEnvelope::*decoder)() const) {
  SCOPED_TRACE(std::string(rawValue(kind)));
  // Encoded once and reused as the reference for the payload and for both decoded copies.
  const std::string recordJson = json::encodeCompact(record);
  EXPECT_EQ(e.kind, kind);
  EXPECT_EQ(e.sessionID, session);
  // The factory takes its own time, so no exact value can be expected. fabs allows for a
  // difference in either direction.
  EXPECT_LT(std::fabs(Date::now().secondsSince(e.timestamp)), 5.0);
  EXPECT_EQ(textOf(e.payload), recordJson);
  EXPECT_FALSE(e.authCounter);
  EXPECT_FALSE(e.authNonce);
  EXPECT_FALSE(e.authTag);
  EXPECT_EQ(json::encodeCompact((e.*decoder)()), recordJson);
  // Repeats the decode after a trip over the wire, which shows that the payload survives base64
  // and the envelope's own JSON.
  EXPECT_EQ(json::encodeCompact((DataChannelEnvelope::wireDecode(e.wireEncode()).*decoder)()),
            recordJson);
}

// The session is taken from the record, so it appears both in the envelope and inside the payload.
// Swapping a factory or a decoder for a similar one shows up as a wrong kind or a failed decode.
TEST(DataChannelEnvelopeFactories, RecordsWithTheirOwnSessionCarryIt) {
  using K = DataChannelMessageKind;
  using E = DataChannelEnvelope;
  const ControlChannelAuthMessage controlAuth{kSession, "00ff"};
  expectWrapped(E::controlAuth(controlAuth), K::controlAuth, kSession, controlAuth,
                &E::decodeControlAuth);
  const InputCommandMessage input{kSession,
                                  KeyCommand{12, KeyAction::down, KeyboardModifierFlags::shift}};
  expectWrapped(E::inputCommand(input), K::inputCommand, kSession, input, &E::decodeInputCommand);
  DisplayConfigurationChangedMessage configuration{
      kSession, {}, std::nullopt, "switch", Date{787654321}};
  configuration.configuration.displayID = "69733382";
  expectWrapped(E::displayConfigurationChanged(configuration), K::displayConfigurationChanged,
                kSession, configuration, &E::decodeDisplayConfigurationChanged);
  const DisplaySwitchRequestMessage switchRequest{kSession, "2", kTerminal, Date{787654321}};
  expectWrapped(E::displaySwitch(switchRequest), K::displaySwitch, kSession, switchRequest,
                &E::decodeDisplaySwitchRequest);
  const DisplaySwitchResultMessage switchResult{
      kSession,       "2", kTerminal, DisplaySwitchStatus::completed, std::nullopt, Date{787654321},
      Date{787654322}};
  // Request and result share the kind displaySwitch. The kind cannot tell them apart, so a
  // receiver has to know from its role which decoder to call.
  expectWrapped(E::displaySwitchResult(switchResult), K::displaySwitch, kSession, switchResult,
                &E::decodeDisplaySwitchResult);
  const UnlockPasswordMessage unlock{kSession, "hunter2"};
  expectWrapped(E::unlockPassword(unlock), K::unlockPassword, kSession, unlock,
                &E::decodeUnlockPassword);
  // The text has a two-byte UTF-8 character, which must come back unchanged.
  const ClipboardSyncMessage clipboard(kSession, "caf\xC3\xA9 / 100%", "client");
  expectWrapped(E::clipboardSync(clipboard), K::clipboardSync, kSession, clipboard,
                &E::decodeClipboardSync);
  const ClipboardRequestMessage clipboardRequest(kSession);
  expectWrapped(E::clipboardRequest(clipboardRequest), K::clipboardRequest, kSession,
                clipboardRequest, &E::decodeClipboardRequest);
  const TerminalOpenMessage open{kSession, kTerminal, 80, 24, "xterm-256color"};
  expectWrapped(E::terminalOpen(open), K::terminalOpen, kSession, open, &E::decodeTerminalOpen);
  const TerminalInputMessage in{kSession, kTerminal, bytesOf("ls -la\n")};
  expectWrapped(E::terminalInput(in), K::terminalInput, kSession, in, &E::decodeTerminalInput);
  // Terminal output starts with an escape byte (0x1b), which may not stand raw in JSON text.
  const TerminalOutputMessage out{kSession, kTerminal, bytesOf("\x1b[0m"), 7};
  expectWrapped(E::terminalOutput(out), K::terminalOutput, kSession, out, &E::decodeTerminalOutput);
  const TerminalResizeMessage resize{kSession, kTerminal, 120, 40};
  expectWrapped(E::terminalResize(resize), K::terminalResize, kSession, resize,
                &E::decodeTerminalResize);
  const TerminalCloseMessage close{kSession, kTerminal, 0, std::nullopt, "exit"};
  expectWrapped(E::terminalClose(close), K::terminalClose, kSession, close,
                &E::decodeTerminalClose);
}

TEST(DataChannelEnvelopeFactories, OptionalSessionIsCopiedAsItIs) {
  using K = DataChannelMessageKind;
  using E = DataChannelEnvelope;
  // With no session in the record the envelope has none either. The factory must not put the
  // record's other id, kTerminal, in its place.
  SessionChatMessage chat{
      kTerminal, std::nullopt,   std::nullopt, "Ana", SessionChatSenderRole::client,
      "hi",      Date{787654321}};
  expectWrapped(E::chatMessage(chat), K::chatMessage, std::nullopt, chat, &E::decodeChatMessage);
  // The same record with only the session filled in, so the change in the envelope can come from
  // nothing else.
  chat.sessionID = kSession;
  expectWrapped(E::chatMessage(chat), K::chatMessage, kSession, chat, &E::decodeChatMessage);
  SetActiveDisplaysMessage displays{std::nullopt, {"1", "2"}};
  expectWrapped(E::setActiveDisplays(displays), K::setActiveDisplays, std::nullopt, displays,
                &E::decodeSetActiveDisplays);
  displays.sessionID = kSession;
  expectWrapped(E::setActiveDisplays(displays), K::setActiveDisplays, kSession, displays,
                &E::decodeSetActiveDisplays);
}

TEST(DataChannelEnvelopeFactories, SessionPassedBesideTheRecordIsUsed) {
  using E = DataChannelEnvelope;
  // The records' own session (kTerminal here) is not what the envelope carries.
  FileTransferCancelMessage cancel;
  cancel.transferID = Uuid::random();
  // Deliberately unlike the kSession passed below. The payload keeps this id while the envelope
  // takes the argument, so the two may differ.
  cancel.sessionID = kTerminal;
  cancel.reason = "user";
  const auto transfer = FileTransferMessage::cancel(cancel);
  expectWrapped(E::fileTransfer(transfer, kSession), DataChannelMessageKind::fileTransfer, kSession,
                transfer, &E::decodeFileTransfer);
  // The audio record is built without any session, so the argument is the envelope's only source
  // for one.
  const AudioFrameMessage audio(41, 12.5, Bytes{0xFC, 0xFF, 0xFE}, 48000, 2, "opus");
  expectWrapped(E::audioFrame(audio, kSession), DataChannelMessageKind::audioFrame, kSession, audio,
                &E::decodeAudioFrame);
}

TEST(DataChannelEnvelopeFactories, SessionlessRecordsCarryNoSession) {
  using K = DataChannelMessageKind;
  using E = DataChannelEnvelope;
  // The record holds an id, yet the envelope is expected to have no session. The id still travels
  // in the payload, where decodePing finds it.
  const PingMessage ping{kSession, Date{787654321.25}, 12};
  expectWrapped(E::ping(ping), K::ping, std::nullopt, ping, &E::decodePing);
  const PongMessage pong{kSession, Date{787654321.25}, Date{787654321.5}};
  expectWrapped(E::pong(pong), K::pong, std::nullopt, pong, &E::decodePong);
  // Two ids are present here, and neither may be lifted into the envelope.
  const HostStatusMessage status{kTerminal, ConnectionState::connected, kSession};
  expectWrapped(E::hostStatus(status), K::hostStatus, std::nullopt, status, &E::decodeHostStatus);
  const DisplayLayoutMessage layout{DisplayLayout{}};
  expectWrapped(E::displayLayout(layout), K::displayLayout, std::nullopt, layout,
                &E::decodeDisplayLayout);
  const CursorStateMessage cursor{"1", {10.5, 20}, true};
  expectWrapped(E::cursorState(cursor), K::cursorState, std::nullopt, cursor,
                &E::decodeCursorState);
  const ErrorMessage error{"busy", "Host is busy", true};
  expectWrapped(E::error(error), K::error, std::nullopt, error, &E::decodeError);
  const QualityAdjustMessage quality{StreamQualityPreset::ultra, "x"};
  expectWrapped(E::qualityAdjust(quality), K::qualityAdjust, std::nullopt, quality,
                &E::decodeQualityAdjust);
}

TEST(DataChannelEnvelopeFactories, RequestKeyframeCarriesTheOneKeyObject) {
  // Built from lower-case text, while the payload is expected in upper case: the id is kept as a
  // value and written in one form.
  const auto e = DataChannelEnvelope::requestKeyframe(
      Uuid::fromString("3f2504e0-4f89-41d3-9a0c-0305e82c3301").value());
  EXPECT_EQ(e.kind, DataChannelMessageKind::requestKeyframe);
  EXPECT_EQ(e.sessionID, kSession);
  EXPECT_EQ(textOf(e.payload), R"({"sessionID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301"})");
  EXPECT_FALSE(e.authCounter);
}

TEST(DataChannelEnvelopeFactories, UnencodableRecordFailsWithTheEncoderError) {
  // NaN has no JSON number form. The factory encodes the record straight away, so the error
  // appears here and not later at sending.
  const SessionChatMessage chat{
      kTerminal, kSession,          std::nullopt, "Ana", SessionChatSenderRole::host,
      "hi",      Date{std::nan("")}};
  EXPECT_THROW(DataChannelEnvelope::chatMessage(chat), json::EncodingError);
}

TEST(DataChannelEnvelopeDecoders, IgnoreTheKindAndFailOnlyOnTheBytes) {
  const InputCommandMessage input{kSession, TextInputCommand{"hi"}};
  DataChannelEnvelope e = DataChannelEnvelope::inputCommand(input);
  // The label now contradicts the payload, and decoding still works. Matching the kind to the
  // decoder is therefore the caller's job.
  e.kind = DataChannelMessageKind::ping;
  EXPECT_EQ(e.decodeInputCommand(), input);
  try {
    e.decodeTerminalClose();
    FAIL() << "decoded an input command as a terminal close";
  } catch (const json::DecodingError& error) {
    // The payload is sound JSON but lacks a key that a terminal close requires, which gives
    // keyNotFound and not dataCorrupted.
    EXPECT_EQ(error.kind(), json::DecodingErrorKind::keyNotFound);
  }
  // With the right decoder but broken bytes the call throws as well, so a decoder never returns a
  // partly filled record.
  e.payload = bytesOf("not json");
  EXPECT_THROW(e.decodeInputCommand(), json::DecodingError);
}

}  // namespace
}  // namespace norvane
