#pragma once

// The control channel's message container: one JSON object per message naming its kind, the
// session, when it was built, the payload record's JSON bytes and optional HMAC authentication.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/json.h"
#include "shared_protocol/audio_messages.h"
#include "shared_protocol/chat_messages.h"
#include "shared_protocol/clipboard_messages.h"
#include "shared_protocol/display_configuration_messages.h"
#include "shared_protocol/display_switch_messages.h"
#include "shared_protocol/file_transfer_messages.h"
#include "shared_protocol/messages.h"
#include "shared_protocol/session_status_messages.h"
#include "shared_protocol/terminal_messages.h"

namespace norvane {

// The ordinal (declaration order) is wire protocol: it is the bit position in the set of kinds
// the sender authenticates. Never reorder.
enum class DataChannelMessageKind : std::uint8_t {
  controlAuth,
  inputCommand,
  ping,
  pong,
  hostStatus,
  displayLayout,
  displayConfigurationChanged,
  displaySwitch,  // the client's request and the host's result share this kind
  cursorState,
  chatMessage,
  fileTransfer,
  error,
  qualityAdjust,
  setActiveDisplays,
  requestKeyframe,
  unlockPassword,
  audioFrame,
  clipboardSync,
  clipboardRequest,
  terminalOpen,
  terminalInput,
  terminalOutput,
  terminalResize,
  terminalClose,
};

NORVANE_STRING_ENUM(DataChannelMessageKind, controlAuth, inputCommand, ping, pong, hostStatus,
                    displayLayout, displayConfigurationChanged, displaySwitch, cursorState,
                    chatMessage, fileTransfer, error, qualityAdjust, setActiveDisplays,
                    requestKeyframe, unlockPassword, audioFrame, clipboardSync, clipboardRequest,
                    terminalOpen, terminalInput, terminalOutput, terminalResize, terminalClose)

constexpr unsigned ordinal(DataChannelMessageKind kind) {
  return static_cast<unsigned>(kind);
}

// Received bytes refused before any parsing.
class DataChannelEnvelopeError : public std::runtime_error {
 public:
  enum class Case { oversizedPayload };

  static DataChannelEnvelopeError oversizedPayload(std::int64_t actual, std::int64_t limit);

  Case errorCase() const noexcept { return case_; }
  std::int64_t actual() const noexcept { return actual_; }
  std::int64_t limit() const noexcept { return limit_; }

 private:
  DataChannelEnvelopeError(Case errorCase, std::int64_t actual, std::int64_t limit,
                           const std::string& description)
      : std::runtime_error(description), case_(errorCase), actual_(actual), limit_(limit) {}

  Case case_;
  std::int64_t actual_;
  std::int64_t limit_;
};

// A plain value: owns its bytes, equal and hashable over all seven fields. Factories leave the
// authentication fields absent; the sending session adds them for the authenticated kinds.
struct DataChannelEnvelope {
  DataChannelMessageKind kind = DataChannelMessageKind::controlAuth;
  std::optional<Uuid> sessionID;
  Date timestamp;
  Bytes payload;  // the payload record's compact JSON; never looked into here
  std::optional<std::uint64_t> authCounter;
  std::optional<Bytes> authNonce;
  std::optional<Bytes> authTag;

  // Largest whole encoded envelope `wireDecode` accepts.
  static constexpr std::int64_t maxWirePayloadBytes = 1048576;
  // Freshness window and counter gap that the receiving router applies.
  static constexpr double maxTimestampAgeSeconds = 30.0;
  static constexpr double maxTimestampFutureSeconds = 5.0;
  static constexpr std::uint64_t maxCounterGap = 10000;

  bool operator==(const DataChannelEnvelope&) const = default;

  // Factories: the current time, no authentication; throw json::EncodingError when the record
  // cannot be encoded. The session is the record's own (absent stays absent), the one passed
  // beside it (fileTransfer, audioFrame, requestKeyframe), or none for ping, pong, hostStatus,
  // displayLayout, cursorState, error and qualityAdjust.
  static DataChannelEnvelope controlAuth(const ControlChannelAuthMessage& message);
  static DataChannelEnvelope inputCommand(const InputCommandMessage& message);
  static DataChannelEnvelope ping(const PingMessage& message);
  static DataChannelEnvelope pong(const PongMessage& message);
  static DataChannelEnvelope hostStatus(const HostStatusMessage& message);
  static DataChannelEnvelope displayLayout(const DisplayLayoutMessage& message);
  static DataChannelEnvelope displayConfigurationChanged(
      const DisplayConfigurationChangedMessage& message);
  static DataChannelEnvelope displaySwitch(const DisplaySwitchRequestMessage& message);
  static DataChannelEnvelope displaySwitchResult(const DisplaySwitchResultMessage& message);
  static DataChannelEnvelope cursorState(const CursorStateMessage& message);
  static DataChannelEnvelope chatMessage(const SessionChatMessage& message);
  static DataChannelEnvelope fileTransfer(const FileTransferMessage& message,
                                          const Uuid& sessionID);
  static DataChannelEnvelope error(const ErrorMessage& message);
  static DataChannelEnvelope qualityAdjust(const QualityAdjustMessage& message);
  static DataChannelEnvelope setActiveDisplays(const SetActiveDisplaysMessage& message);
  static DataChannelEnvelope requestKeyframe(const Uuid& sessionID);
  static DataChannelEnvelope unlockPassword(const UnlockPasswordMessage& message);
  static DataChannelEnvelope audioFrame(const AudioFrameMessage& message, const Uuid& sessionID);
  static DataChannelEnvelope clipboardSync(const ClipboardSyncMessage& message);
  static DataChannelEnvelope clipboardRequest(const ClipboardRequestMessage& message);
  static DataChannelEnvelope terminalOpen(const TerminalOpenMessage& message);
  static DataChannelEnvelope terminalInput(const TerminalInputMessage& message);
  static DataChannelEnvelope terminalOutput(const TerminalOutputMessage& message);
  static DataChannelEnvelope terminalResize(const TerminalResizeMessage& message);
  static DataChannelEnvelope terminalClose(const TerminalCloseMessage& message);

  // Decoders: read `payload` as the record without looking at `kind` (the caller chose the
  // decoder from the kind); throw json::DecodingError.
  ControlChannelAuthMessage decodeControlAuth() const;
  InputCommandMessage decodeInputCommand() const;
  PingMessage decodePing() const;
  PongMessage decodePong() const;
  HostStatusMessage decodeHostStatus() const;
  DisplayLayoutMessage decodeDisplayLayout() const;
  DisplayConfigurationChangedMessage decodeDisplayConfigurationChanged() const;
  DisplaySwitchRequestMessage decodeDisplaySwitchRequest() const;
  DisplaySwitchResultMessage decodeDisplaySwitchResult() const;
  CursorStateMessage decodeCursorState() const;
  SessionChatMessage decodeChatMessage() const;
  FileTransferMessage decodeFileTransfer() const;
  ErrorMessage decodeError() const;
  QualityAdjustMessage decodeQualityAdjust() const;
  SetActiveDisplaysMessage decodeSetActiveDisplays() const;
  UnlockPasswordMessage decodeUnlockPassword() const;
  AudioFrameMessage decodeAudioFrame() const;
  ClipboardSyncMessage decodeClipboardSync() const;
  ClipboardRequestMessage decodeClipboardRequest() const;
  TerminalOpenMessage decodeTerminalOpen() const;
  TerminalInputMessage decodeTerminalInput() const;
  TerminalOutputMessage decodeTerminalOutput() const;
  TerminalResizeMessage decodeTerminalResize() const;
  TerminalCloseMessage decodeTerminalClose() const;

  // Compact JSON of the whole envelope, no size limit; throws json::EncodingError.
  Bytes wireEncode() const;
  // Throws DataChannelEnvelopeError (over maxWirePayloadBytes, nothing parsed) or
  // json::DecodingError.
  static DataChannelEnvelope wireDecode(std::span<const std::uint8_t> bytes);
  static DataChannelEnvelope wireDecode(std::string_view text);

  // True when -maxTimestampFutureSeconds <= now - timestamp <= maxTimestampAgeSeconds.
  bool hasAcceptableTimestamp(Date now = Date::now()) const;

  // A copy with counter, a fresh random 12-byte nonce and the HMAC-SHA256 tag keyed by the token
  // text's bytes; nothing when the token text does not parse. The counter is not checked here.
  std::optional<DataChannelEnvelope> authenticated(std::string_view sessionTokenHex,
                                                   std::uint64_t counter) const;
  // True only for a well-formed authentication (counter not 0, 12-byte nonce, 32-byte tag) whose
  // tag matches, compared in constant time. Never throws.
  bool hasValidAuthentication(std::string_view sessionTokenHex) const;

 private:
  template <class Record>
  static DataChannelEnvelope wrap(DataChannelMessageKind kind, std::optional<Uuid> sessionID,
                                  const Record& record);
  template <class Record>
  Record unwrap() const;
};

NORVANE_JSON_RECORD(DataChannelEnvelope, kind, sessionID, timestamp, payload, authCounter,
                    authNonce, authTag)

}  // namespace norvane
