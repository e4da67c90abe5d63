/*
 * Registers a command that runs its one argument through the shared file name sanitizer; any other
 * argument count returns status 2.
 */
#include "devtool.h"
#include "shared_protocol/file_transfer_sanitizer.h"

namespace norvane::devtool {
namespace {

const Registration sanitizeFileName(
    {"sanitize-filename"}, "sanitize-filename NAME  (prints the safe file name, no newline)",
    [](const std::vector<std::string>& args) {
      if (args.size() != 1) return 2;
      writeStdout(FileTransferSanitizer::sanitizeFileName(args[0]));
      return 0;
    });

}  // namespace
}  // namespace norvane::devtool
