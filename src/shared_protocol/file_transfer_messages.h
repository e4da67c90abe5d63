#pragma once

// The messages of one file transfer over the control channel ("fileTransfer"). Records only carry
// values: sizes, indices and checksums are judged by the transfer services, not here.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json.h"

namespace norvane {

enum class FileTransferMessageKind {
  offer,
  accept,
  reject,
  chunk,
  progress,
  complete,
  cancel,
  error
};
NORVANE_STRING_ENUM(FileTransferMessageKind, offer, accept, reject, chunk, progress, complete,
                    cancel, error)

// Every record starts with the common fields: transferID, sessionID, senderDeviceID, fileName,
// sanitizedFileName, fileSize, checksum (SHA-256 of the whole file, lowercase hex) and createdAt
// (when this message was made). The offer puts its two type fields before checksum.

struct FileTransferOfferMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;
  std::int64_t fileSize = 0;
  std::optional<std::string> mimeType;
  std::optional<std::string> uniformTypeIdentifier;
  std::string checksum;
  Date createdAt;
  std::int64_t totalChunks = 0;

  bool operator==(const FileTransferOfferMessage&) const = default;
};

struct FileTransferAcceptMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;  // the receiver's own result, not the sender's
  std::int64_t fileSize = 0;
  std::string checksum;
  Date createdAt;
  std::string destinationDescription;
  std::int64_t maxChunkSize = 0;  // largest number of data bytes taken in one chunk

  bool operator==(const FileTransferAcceptMessage&) const = default;
};

struct FileTransferRejectMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;
  std::int64_t fileSize = 0;
  std::string checksum;
  Date createdAt;
  std::string reason;

  bool operator==(const FileTransferRejectMessage&) const = default;
};

struct FileTransferChunkMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;
  std::int64_t fileSize = 0;
  std::string checksum;
  Date createdAt;
  std::int64_t chunkIndex = 0;  // from 0
  std::int64_t totalChunks = 0;
  std::int64_t byteOffset = 0;
  std::string chunkChecksum;  // SHA-256 of data, lowercase hex
  Bytes data;

  bool operator==(const FileTransferChunkMessage&) const = default;
};

struct FileTransferProgressMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;
  std::int64_t fileSize = 0;
  std::string checksum;
  Date createdAt;
  std::int64_t chunkIndex = 0;  // the chunk acknowledged
  std::int64_t totalChunks = 0;
  std::int64_t bytesReceived = 0;

  bool operator==(const FileTransferProgressMessage&) const = default;
};

struct FileTransferCompleteMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;
  std::int64_t fileSize = 0;
  std::string checksum;
  Date createdAt;
  std::int64_t totalChunks = 0;
  std::int64_t totalBytes = 0;
  std::optional<std::string> destinationDescription;

  bool operator==(const FileTransferCompleteMessage&) const = default;
};

// Same fields as a reject; only the kind tells them apart.
struct FileTransferCancelMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;
  std::int64_t fileSize = 0;
  std::string checksum;
  Date createdAt;
  std::string reason;

  bool operator==(const FileTransferCancelMessage&) const = default;
};

struct FileTransferErrorMessage {
  Uuid transferID;
  Uuid sessionID;
  Uuid senderDeviceID;
  std::string fileName;
  std::string sanitizedFileName;
  std::int64_t fileSize = 0;
  std::string checksum;
  Date createdAt;
  std::string errorCode;  // lower snake case
  std::string message;    // English text for the user

  bool operator==(const FileTransferErrorMessage&) const = default;
};

NORVANE_JSON_RECORD(FileTransferOfferMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, mimeType, uniformTypeIdentifier, checksum,
                    createdAt, totalChunks)
NORVANE_JSON_RECORD(FileTransferAcceptMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, checksum, createdAt, destinationDescription,
                    maxChunkSize)
NORVANE_JSON_RECORD(FileTransferRejectMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, checksum, createdAt, reason)
NORVANE_JSON_RECORD(FileTransferChunkMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, checksum, createdAt, chunkIndex, totalChunks,
                    byteOffset, chunkChecksum, data)
NORVANE_JSON_RECORD(FileTransferProgressMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, checksum, createdAt, chunkIndex, totalChunks,
                    bytesReceived)
NORVANE_JSON_RECORD(FileTransferCompleteMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, checksum, createdAt, totalChunks, totalBytes,
                    destinationDescription)
NORVANE_JSON_RECORD(FileTransferCancelMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, checksum, createdAt, reason)
NORVANE_JSON_RECORD(FileTransferErrorMessage, transferID, sessionID, senderDeviceID, fileName,
                    sanitizedFileName, fileSize, checksum, createdAt, errorCode, message)

// Exactly one record. JSON form {"kind": "<kind>", "<kind>": record}; the other kinds' keys are
// ignored on input. A reject and a cancel with the same fields are different messages.
struct FileTransferMessage {
  // Alternatives in the order of FileTransferMessageKind.
  using Payload = std::variant<FileTransferOfferMessage, FileTransferAcceptMessage,
                               FileTransferRejectMessage, FileTransferChunkMessage,
                               FileTransferProgressMessage, FileTransferCompleteMessage,
                               FileTransferCancelMessage, FileTransferErrorMessage>;
  Payload payload;

  static FileTransferMessage offer(FileTransferOfferMessage m) { return {std::move(m)}; }
  static FileTransferMessage accept(FileTransferAcceptMessage m) { return {std::move(m)}; }
  static FileTransferMessage reject(FileTransferRejectMessage m) { return {std::move(m)}; }
  static FileTransferMessage chunk(FileTransferChunkMessage m) { return {std::move(m)}; }
  static FileTransferMessage progress(FileTransferProgressMessage m) { return {std::move(m)}; }
  static FileTransferMessage complete(FileTransferCompleteMessage m) { return {std::move(m)}; }
  static FileTransferMessage cancel(FileTransferCancelMessage m) { return {std::move(m)}; }
  static FileTransferMessage error(FileTransferErrorMessage m) { return {std::move(m)}; }

  FileTransferMessageKind kind() const {
    return static_cast<FileTransferMessageKind>(payload.index());
  }

  // The record when the message is of that case.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&payload);
  }

  bool operator==(const FileTransferMessage&) const = default;
};

template <>
struct JsonCodec<FileTransferMessage> {
  static json::Node encode(const FileTransferMessage& v);
  static FileTransferMessage decode(const json::ValueReader& r);
};

// Case first, then every field of its record.
inline std::size_t hashValue(const FileTransferMessage& v) noexcept {
  return hashValue(v.payload);
}

}  // namespace norvane
