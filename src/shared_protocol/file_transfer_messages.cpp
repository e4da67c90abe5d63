#include "shared_protocol/file_transfer_messages.h"

namespace norvane {

json::Node JsonCodec<FileTransferMessage>::encode(const FileTransferMessage& v) {
  const std::string kind(rawValue(v.kind()));
  json::ObjectWriter w;
  w.field("kind", kind);
  std::visit([&](const auto& record) { w.field(kind, record); }, v.payload);
  return w.finish();
}

FileTransferMessage JsonCodec<FileTransferMessage>::decode(const json::ValueReader& r) {
  const auto kind = r.field<FileTransferMessageKind>("kind");
  // Only the key named by "kind" is read; records under other kinds' keys are ignored.
  return {json::decodeAlternative<FileTransferMessage::Payload>(static_cast<std::size_t>(kind),
                                                                r.member(rawValue(kind)))};
}

}  // namespace norvane
