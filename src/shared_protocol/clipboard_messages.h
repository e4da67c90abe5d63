#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace norvane {

// Clipboard text for the peer ("clipboardSync", both directions). Neither clipboard record has
// equality or hashing: they are only built, coded and read.
class ClipboardSyncMessage {
 public:
  // Largest number of characters (extended grapheme clusters) the constructor keeps.
  static constexpr std::int64_t maxContentLength = 65536;

  // Keeps the first maxContentLength characters of text; sessionID and source stay whole.
  ClipboardSyncMessage(Uuid sessionID, std::string_view text, std::string source);

  const Uuid& sessionID() const { return sessionID_; }
  const std::string& text() const { return text_; }
  // "host" or "client"; free text, the receiver decides what it accepts.
  const std::string& source() const { return source_; }

 private:
  friend struct JsonCodec<ClipboardSyncMessage>;
  struct Uncut {};
  // Decoded text is taken as it came, whatever its length.
  ClipboardSyncMessage(Uncut, Uuid sessionID, std::string text, std::string source)
      : sessionID_(sessionID), text_(std::move(text)), source_(std::move(source)) {}

  Uuid sessionID_;
  std::string text_;
  std::string source_;
};

// Asks the peer for its clipboard ("clipboardRequest", client to host).
class ClipboardRequestMessage {
 public:
  explicit ClipboardRequestMessage(Uuid sessionID) : sessionID_(sessionID) {}
  const Uuid& sessionID() const { return sessionID_; }

 private:
  Uuid sessionID_;
};

template <>
struct JsonCodec<ClipboardSyncMessage> {
  static json::Node encode(const ClipboardSyncMessage& v);
  static ClipboardSyncMessage decode(const json::ValueReader& r);
};

template <>
struct JsonCodec<ClipboardRequestMessage> {
  static json::Node encode(const ClipboardRequestMessage& v);
  static ClipboardRequestMessage decode(const json::ValueReader& r);
};

}  // namespace norvane
