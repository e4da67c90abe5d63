#pragma once

// The host's own files (signing key, trusted peers): a private folder under the user's data
// directory, files created 0600 and published in one step, and nothing ever replaced by accident.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "json/bytes.h"

namespace norvane::private_files {

// The folder that holds the signing key and the trusted-peer list.
inline constexpr const char* kApplicationFolderName = "QuellbrookTool";

// $XDG_DATA_HOME, else $HOME/.local/share, else the password database's home + /.local/share.
// Relative values are ignored, as the XDG base directory rules ask. None when nothing is known:
// there is deliberately no fallback to a shared temporary folder.
std::optional<std::filesystem::path> userDataDirectory();

// $XDG_STATE_HOME, else $HOME/.local/state, else the password database's home + /.local/state
// (logs), by the same rules.
std::optional<std::filesystem::path> userStateDirectory();

// userDataDirectory() / kApplicationFolderName.
std::optional<std::filesystem::path> applicationSupportDirectory();

// Creates the folder and any missing parents with mode 0700 and narrows the folder itself to 0700
// when it already exists with wider bits.
std::error_code ensurePrivateDirectory(const std::filesystem::path& directory);

// Creates the missing folders of `directory`, each with mode 0700; folders that exist are left
// as they are, whatever their mode (a link to a folder is followed: it is the user's choice).
// Fails when the path does not end in a folder.
std::error_code createMissingFolders(const std::filesystem::path& directory);

// A file the host begins afresh at each start and writes to for its whole run (the background
// host's log).
struct FreshFile {
  int fd = -1;              // open for writing, close-on-exec, blocking; -1 on failure
  std::error_code error;    // failure: why
  std::string description;  // failure: a sentence for the user, without the path
};

// Opens a new, empty file at `path` for writing, mode 0600, and never opens, empties or narrows
// what it finds there. A folder or a symbolic link at the path is refused (it may be the user's
// own arrangement); anything else (its own earlier file, a file with other links, another user's
// file, a FIFO, a socket) is removed and a new file made in its place, which fails rather than
// open whatever appears there meanwhile. The folder must exist.
FreshFile openFreshPrivateFile(const std::filesystem::path& path);

struct ReadResult {
  enum class Status { ok, missing, failed };
  Status status = Status::missing;
  Bytes bytes;              // ok: the content, at most maxBytes + 1 bytes
  std::error_code error;    // failed: why
  std::string description;  // failed: a readable reason, with the path
};

// Reads a regular file. A missing file is `missing`; anything else that stops the read (permission,
// I/O error, a directory or a device at the path) is `failed`. Reads at most maxBytes + 1 bytes so
// that a caller can tell an oversized file from a fitting one.
ReadResult readFile(const std::filesystem::path& path, std::size_t maxBytes);

// Writes a temporary 0600 file in the target's folder, syncs it and renames it over the target.
std::error_code writeAtomically(const std::filesystem::path& target,
                                std::span<const std::uint8_t> bytes);

// As writeAtomically, but fails with EEXIST instead of replacing an existing target, so that two
// writers racing to create a file cannot overwrite each other.
std::error_code createAtomically(const std::filesystem::path& target,
                                 std::span<const std::uint8_t> bytes);

// Renames `from` to `to`, failing with EEXIST instead of replacing an existing `to`.
std::error_code renameWithoutReplacing(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// Moves `source` to the first of candidate(1), candidate(2), … that does not exist yet, never
// replacing a file. On success `movedTo` names the new place.
std::error_code moveAside(const std::filesystem::path& source,
                          const std::function<std::filesystem::path(int attempt)>& candidate,
                          std::filesystem::path& movedTo);

}  // namespace norvane::private_files
