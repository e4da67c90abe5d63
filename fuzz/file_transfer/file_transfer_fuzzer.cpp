// Decodes arbitrary bytes as a file-transfer message. A message that decodes must survive a
// round trip unchanged, and the names it carries must sanitize to safe names; the raw bytes are
// also given to the sanitizer as a name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared_protocol/file_transfer_messages.h"
#include "shared_protocol/file_transfer_sanitizer.h"

using namespace norvane;

namespace {

void checkSafeName(std::string_view proposed) {
  const std::string name = FileTransferSanitizer::sanitizeFileName(proposed);
  if (name.empty() || name.front() == '.' || name.front() == ' ') std::abort();
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) std::abort();
  const std::string capped = FileTransferSanitizer::capFileNameBytes(name);
  if (capped.empty() || capped.size() > FileTransferSanitizer::maxFileNameBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkSafeName(text);

  FileTransferMessage message;
  try {
    message = json::decodeText<FileTransferMessage>(text);
  } catch (const json::DecodingError&) {
    return 0;
  }
  if (json::decodeText<FileTransferMessage>(json::encodeCompact(message)) != message) std::abort();
  std::visit(
      [](const auto& record) {
        checkSafeName(record.fileName);
        checkSafeName(record.sanitizedFileName);
      },
      message.payload);
  return 0;
}
