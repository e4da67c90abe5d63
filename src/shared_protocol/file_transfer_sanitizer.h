#pragma once

// Turns a file name proposed by a peer into one harmless name component for the save folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

struct FileTransferSanitizer {
  static constexpr std::string_view fallbackFileName = "transfer.bin";
  // Characters are extended grapheme clusters.
  static constexpr std::int64_t maxFileNameCharacters = 120;
  // What Linux file systems allow in one name component.
  static constexpr std::size_t maxFileNameBytes = 255;

  // No separators, no control, format or direction characters, no ".." pairs, no leading dot or
  // space, white space collapsed to single spaces, at most 120 characters, never empty; the
  // 120-character cut may leave a trailing dot or space, as the peers expect. Pure; never fails.
  // The result may exceed maxFileNameBytes (120 four-byte characters): pass it through
  // capFileNameBytes before it becomes a file name.
  static std::string sanitizeFileName(std::string_view name);

  // Shortens a name to at most maxBytes of UTF-8 without splitting a character, keeping the
  // extension (from the last full stop) when some of the stem still fits. A single character
  // longer than the cap is cut between scalars. maxBytes below 4 counts as 4.
  static std::string capFileNameBytes(std::string_view name,
                                      std::size_t maxBytes = maxFileNameBytes);

  FileTransferSanitizer() = delete;
};

}  // namespace norvane
