#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace norvane {

// Records of one remote terminal on the control channel. They carry bytes unchanged (a multi-byte
// character may be split across messages) and check no limit themselves; the router and the
// terminal service enforce the chunk limits below.

struct TerminalOpenMessage {
  Uuid sessionID;
  Uuid terminalID;
  std::uint16_t cols = 0;  // 0 asks for the default
  std::uint16_t rows = 0;
  std::optional<std::string> term;

  bool operator==(const TerminalOpenMessage&) const = default;
};

struct TerminalInputMessage {
  // Largest `data` the host accepts; longer input must travel in several messages.
  static constexpr std::int64_t maxChunkBytes = 16384;

  Uuid sessionID;
  Uuid terminalID;
  Bytes data;

  bool operator==(const TerminalInputMessage&) const = default;
};

struct TerminalOutputMessage {
  // Largest `data` the host puts in one output message.
  static constexpr std::int64_t maxChunkBytes = 32768;

  Uuid sessionID;
  Uuid terminalID;
  Bytes data;
  std::uint64_t sequence = 0;  // first message of a terminal is 1

  bool operator==(const TerminalOutputMessage&) const = default;
};

struct TerminalResizeMessage {
  Uuid sessionID;
  Uuid terminalID;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  bool operator==(const TerminalResizeMessage&) const = default;
};

struct TerminalCloseMessage {
  Uuid sessionID;
  Uuid terminalID;
  std::optional<std::int32_t> exitCode;
  std::optional<std::int32_t> signal;
  std::optional<std::string> reason;

  bool operator==(const TerminalCloseMessage&) const = default;
};

NORVANE_JSON_RECORD(TerminalOpenMessage, sessionID, terminalID, cols, rows, term)
NORVANE_JSON_RECORD(TerminalInputMessage, sessionID, terminalID, data)
NORVANE_JSON_RECORD(TerminalOutputMessage, sessionID, terminalID, data, sequence)
NORVANE_JSON_RECORD(TerminalResizeMessage, sessionID, terminalID, cols, rows)
NORVANE_JSON_RECORD(TerminalCloseMessage, sessionID, terminalID, exitCode, signal, reason)

}  // namespace norvane
