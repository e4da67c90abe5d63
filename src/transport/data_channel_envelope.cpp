/*
 * Turns typed message records into envelopes and back, and whole envelopes into wire bytes and
 * back. Outbound, a factory passes its record to wrap, which encodes it as the payload, and
 * wireEncode then encodes the envelope around it, so a message is encoded in two layers. Inbound,
 * wireDecode checks the size before parsing the outer layer, and the decoder the caller picks
 * parses the payload through unwrap. An envelope can therefore decode well and its payload still
 * fail later. Nothing here keeps state between calls.
 */
#include "transport/data_channel_envelope.h"

#include <utility>

namespace norvane {

namespace {

// Copies, so the result does not depend on the text's lifetime. The conversion from char to an
// unsigned byte is modulo 256, so the bytes of non-ASCII UTF-8 text come through unchanged.
Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A view without a copy, valid only while the bytes live. Both users parse it within the same call
// and keep no view afterwards.
std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The two sizes are kept as numbers besides being written into the text, so a catcher need not
// parse what(). One byte too many reads "Data channel payload 1048577 bytes exceeds 1048576-byte
// limit".
DataChannelEnvelopeError DataChannelEnvelopeError::oversizedPayload(std::int64_t actual,
                                                                    std::int64_t limit) {
  return DataChannelEnvelopeError(Case::oversizedPayload, actual, limit,
                                  "Data channel payload " + std::to_string(actual) +
                                      " bytes exceeds " + std::to_string(limit) + "-byte limit");
}

// Shared by the factories that have a record. The initialisers are positional and must follow the
// struct's declaration order; the three trailing nullopt are the counter, nonce and tag. An
// encoding failure throws before any envelope exists.
template <class Record>
DataChannelEnvelope DataChannelEnvelope::wrap(DataChannelMessageKind kind,
                                              std::optional<Uuid> sessionID, const Record& record) {
  // The local fixes the order: braced initialisers run left to right and the timestamp stands
  // before the payload, so encoding in place would happen after the clock was read.
  Bytes payload = bytesOf(json::encodeCompact(record));
  // The time is taken after encoding, so a slow encode never makes the envelope look older.
  return DataChannelEnvelope{kind,         sessionID,    Date::now(), std::move(payload),
                             std::nullopt, std::nullopt, std::nullopt};
}

// Parses afresh on each call and caches nothing, so a caller that needs the record twice should
// keep it. With the wrong decoder, only the JSON's fit to the record decides whether it throws.
template <class Record>
Record DataChannelEnvelope::unwrap() const {
  return json::decodeText<Record>(textOf(payload));
}

// The session goes out twice, in the envelope's own field and as a member of the encoded record.
DataChannelEnvelope DataChannelEnvelope::controlAuth(const ControlChannelAuthMessage& message) {
  return wrap(DataChannelMessageKind::controlAuth, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::inputCommand(const InputCommandMessage& message) {
  return wrap(DataChannelMessageKind::inputCommand, message.sessionID, message);
}
// Neither ping nor pong names a session in the envelope, so a receiver cannot match them to one by
// that field.
DataChannelEnvelope DataChannelEnvelope::ping(const PingMessage& message) {
  return wrap(DataChannelMessageKind::ping, std::nullopt, message);
}
DataChannelEnvelope DataChannelEnvelope::pong(const PongMessage& message) {
  return wrap(DataChannelMessageKind::pong, std::nullopt, message);
}
DataChannelEnvelope DataChannelEnvelope::hostStatus(const HostStatusMessage& message) {
  return wrap(DataChannelMessageKind::hostStatus, std::nullopt, message);
}
DataChannelEnvelope DataChannelEnvelope::displayLayout(const DisplayLayoutMessage& message) {
  return wrap(DataChannelMessageKind::displayLayout, std::nullopt, message);
}
DataChannelEnvelope DataChannelEnvelope::displayConfigurationChanged(
    const DisplayConfigurationChangedMessage& message) {
  return wrap(DataChannelMessageKind::displayConfigurationChanged, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::displaySwitch(const DisplaySwitchRequestMessage& message) {
  return wrap(DataChannelMessageKind::displaySwitch, message.sessionID, message);
}
// The kind cannot tell this from a request. The reader has to know which side it is on and choose
// decodeDisplaySwitchResult or decodeDisplaySwitchRequest accordingly.
DataChannelEnvelope DataChannelEnvelope::displaySwitchResult(
    const DisplaySwitchResultMessage& message) {
  return wrap(DataChannelMessageKind::displaySwitch, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::cursorState(const CursorStateMessage& message) {
  return wrap(DataChannelMessageKind::cursorState, std::nullopt, message);
}
DataChannelEnvelope DataChannelEnvelope::chatMessage(const SessionChatMessage& message) {
  return wrap(DataChannelMessageKind::chatMessage, message.sessionID, message);
}
// The session comes from the argument alone; the record is not asked for one, so the caller
// answers for the two belonging together.
DataChannelEnvelope DataChannelEnvelope::fileTransfer(const FileTransferMessage& message,
                                                      const Uuid& sessionID) {
  return wrap(DataChannelMessageKind::fileTransfer, sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::error(const ErrorMessage& message) {
  return wrap(DataChannelMessageKind::error, std::nullopt, message);
}
DataChannelEnvelope DataChannelEnvelope::qualityAdjust(const QualityAdjustMessage& message) {
  return wrap(DataChannelMessageKind::qualityAdjust, std::nullopt, message);
}
DataChannelEnvelope DataChannelEnvelope::setActiveDisplays(
    const SetActiveDisplaysMessage& message) {
  return wrap(DataChannelMessageKind::setActiveDisplays, message.sessionID, message);
}
// There is no record type for this kind, so wrap does not fit and the payload is written by hand
// as an object with the single member sessionID. The envelope carries the same session, so a
// receiver can act without parsing the payload.
DataChannelEnvelope DataChannelEnvelope::requestKeyframe(const Uuid& sessionID) {
  json::ObjectWriter payload;
  payload.field("sessionID", sessionID);
  return DataChannelEnvelope{DataChannelMessageKind::requestKeyframe,
                             sessionID,
                             Date::now(),
                             bytesOf(json::writeCompact(payload.finish())),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
}
DataChannelEnvelope DataChannelEnvelope::unlockPassword(const UnlockPasswordMessage& message) {
  return wrap(DataChannelMessageKind::unlockPassword, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::audioFrame(const AudioFrameMessage& message,
                                                    const Uuid& sessionID) {
  return wrap(DataChannelMessageKind::audioFrame, sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::clipboardSync(const ClipboardSyncMessage& message) {
  return wrap(DataChannelMessageKind::clipboardSync, message.sessionID(), message);
}
DataChannelEnvelope DataChannelEnvelope::clipboardRequest(const ClipboardRequestMessage& message) {
  return wrap(DataChannelMessageKind::clipboardRequest, message.sessionID(), message);
}
DataChannelEnvelope DataChannelEnvelope::terminalOpen(const TerminalOpenMessage& message) {
  return wrap(DataChannelMessageKind::terminalOpen, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::terminalInput(const TerminalInputMessage& message) {
  return wrap(DataChannelMessageKind::terminalInput, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::terminalOutput(const TerminalOutputMessage& message) {
  return wrap(DataChannelMessageKind::terminalOutput, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::terminalResize(const TerminalResizeMessage& message) {
  return wrap(DataChannelMessageKind::terminalResize, message.sessionID, message);
}
DataChannelEnvelope DataChannelEnvelope::terminalClose(const TerminalCloseMessage& message) {
  return wrap(DataChannelMessageKind::terminalClose, message.sessionID, message);
}

// The record type must be spelled out in each decoder, because unwrap has no parameter to deduce
// it from. A new message needs its own factory and decoder, both going through the same record
// type so that they agree on the JSON.
ControlChannelAuthMessage DataChannelEnvelope::decodeControlAuth() const {
  return unwrap<ControlChannelAuthMessage>();
}
InputCommandMessage DataChannelEnvelope::decodeInputCommand() const {
  return unwrap<InputCommandMessage>();
}
PingMessage DataChannelEnvelope::decodePing() const {
  return unwrap<PingMessage>();
}
PongMessage DataChannelEnvelope::decodePong() const {
  return unwrap<PongMessage>();
}
HostStatusMessage DataChannelEnvelope::decodeHostStatus() const {
  return unwrap<HostStatusMessage>();
}
DisplayLayoutMessage DataChannelEnvelope::decodeDisplayLayout() const {
  return unwrap<DisplayLayoutMessage>();
}
DisplayConfigurationChangedMessage DataChannelEnvelope::decodeDisplayConfigurationChanged() const {
  return unwrap<DisplayConfigurationChangedMessage>();
}
DisplaySwitchRequestMessage DataChannelEnvelope::decodeDisplaySwitchRequest() const {
  return unwrap<DisplaySwitchRequestMessage>();
}
DisplaySwitchResultMessage DataChannelEnvelope::decodeDisplaySwitchResult() const {
  return unwrap<DisplaySwitchResultMessage>();
}
CursorStateMessage DataChannelEnvelope::decodeCursorState() const {
  return unwrap<CursorStateMessage>();
}
SessionChatMessage DataChannelEnvelope::decodeChatMessage() const {
  return unwrap<SessionChatMessage>();
}
FileTransferMessage DataChannelEnvelope::decodeFileTransfer() const {
  return unwrap<FileTransferMessage>();
}
ErrorMessage DataChannelEnvelope::decodeError() const {
  return unwrap<ErrorMessage>();
}
QualityAdjustMessage DataChannelEnvelope::decodeQualityAdjust() const {
  return unwrap<QualityAdjustMessage>();
}
SetActiveDisplaysMessage DataChannelEnvelope::decodeSetActiveDisplays() const {
  return unwrap<SetActiveDisplaysMessage>();
}
UnlockPasswordMessage DataChannelEnvelope::decodeUnlockPassword() const {
  return unwrap<UnlockPasswordMessage>();
}
AudioFrameMessage DataChannelEnvelope::decodeAudioFrame() const {
  return unwrap<AudioFrameMessage>();
}
ClipboardSyncMessage DataChannelEnvelope::decodeClipboardSync() const {
  return unwrap<ClipboardSyncMessage>();
}
ClipboardRequestMessage DataChannelEnvelope::decodeClipboardRequest() const {
  return unwrap<ClipboardRequestMessage>();
}
TerminalOpenMessage DataChannelEnvelope::decodeTerminalOpen() const {
  return unwrap<TerminalOpenMessage>();
}
TerminalInputMessage DataChannelEnvelope::decodeTerminalInput() const {
  return unwrap<TerminalInputMessage>();
}
TerminalOutputMessage DataChannelEnvelope::decodeTerminalOutput() const {
  return unwrap<TerminalOutputMessage>();
}
TerminalResizeMessage DataChannelEnvelope::decodeTerminalResize() const {
  return unwrap<TerminalResizeMessage>();
}
TerminalCloseMessage DataChannelEnvelope::decodeTerminalClose() const {
  return unwrap<TerminalCloseMessage>();
}

// Authentication fields are written as they stand, so an envelope has to be signed before this
// call. One that comes out above maxWirePayloadBytes is still returned, though wireDecode at the
// other end will refuse it.
Bytes DataChannelEnvelope::wireEncode() const {
  return bytesOf(json::encodeCompact(*this));
}

// Only changes the view and forwards, so the size limit is enforced in one place for both
// overloads.
DataChannelEnvelope DataChannelEnvelope::wireDecode(std::span<const std::uint8_t> bytes) {
  return wireDecode(textOf(bytes));
}

DataChannelEnvelope DataChannelEnvelope::wireDecode(std::string_view text) {
  // Made signed to match the limit and the error's fields, which avoids a comparison of mixed
  // signedness.
  const auto size = static_cast<std::int64_t>(text.size());
  // The limit is inclusive: 1048576 bytes pass, 1048577 throw. It covers the whole encoded
  // envelope, so the room left for a payload is smaller. Checking first spares the parser the work
  // and memory of an oversized text.
  if (size > maxWirePayloadBytes)
    throw DataChannelEnvelopeError::oversizedPayload(size, maxWirePayloadBytes);
  return json::decodeText<DataChannelEnvelope>(text);
}

// Age is positive for a timestamp in the past and negative for one ahead of the clock. With now at
// 100 s, timestamps 70 (age 30) and 105 (age -5) pass, while 69 (age 31) and 106 (age -6) fail. An
// age that is not a number fails both comparisons and is refused.
bool DataChannelEnvelope::hasAcceptableTimestamp(Date now) const {
  const double age = now.secondsSince(timestamp);
  return age >= -maxTimestampFutureSeconds && age <= maxTimestampAgeSeconds;
}

}  // namespace norvane
