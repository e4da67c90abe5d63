/*
 * Builds the clipboard messages and codes them as JSON. Text is shortened only when a message is
 * built for sending; encoding and decoding leave its length alone.
 */
#include "shared_protocol/clipboard_messages.h"

#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

// The cut falls between grapheme clusters, so no character is split. The limit counts characters,
// not bytes, so the kept text can be well over 65536 bytes.
ClipboardSyncMessage::ClipboardSyncMessage(Uuid sessionID, std::string_view text,
                                           std::string source)
    : sessionID_(sessionID),
      text_(text.substr(
          0, unicode::graphemePrefixBytes(text, static_cast<std::size_t>(maxContentLength)))),
      source_(std::move(source)) {}

json::Node JsonCodec<ClipboardSyncMessage>::encode(const ClipboardSyncMessage& v) {
  return json::ObjectWriter()
      .field("sessionID", v.sessionID())
      .field("text", v.text())
      .field("source", v.source())
      .finish();
}

ClipboardSyncMessage JsonCodec<ClipboardSyncMessage>::decode(const json::ValueReader& r) {
  r.object();
  auto sessionID = r.field<Uuid>("sessionID");
  auto text = r.field<std::string>("text");
  auto source = r.field<std::string>("source");
  // The Uncut tag selects the private constructor; the public one would shorten a longer text.
  return ClipboardSyncMessage(ClipboardSyncMessage::Uncut{}, sessionID, std::move(text),
                              std::move(source));
}

json::Node JsonCodec<ClipboardRequestMessage>::encode(const ClipboardRequestMessage& v) {
  return json::ObjectWriter().field("sessionID", v.sessionID()).finish();
}

ClipboardRequestMessage JsonCodec<ClipboardRequestMessage>::decode(const json::ValueReader& r) {
  return ClipboardRequestMessage(r.field<Uuid>("sessionID"));
}

}  // namespace norvane
