/*
 * Keeps the transfer settings in memory after reading them once from the settings document, and
 * works out where an accepted file is saved and how that place is named to the user. A setter
 * updates the in-memory value, writes it under its key and last moves the shared change counter.
 * The save folder comes from the bookmark first, then from the Downloads lookup, which reads the
 * XDG user-dirs file before it settles for a plain folder under the home folder. Names on screen
 * come from the stored path text or the final file's parent, not from the bookmark.
 */
#include "host_app/services/host_file_transfer_settings_store.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "json/utf8_trim.h"
#include "shared_utilities/private_files.h"

namespace norvane {

namespace {

// Passed to the reader as its limit and checked again on the bytes it returns.
constexpr std::size_t kMaxUserDirsFileSize = 64 * 1024;

// White space and line ends as the platform's "whitespace and newlines" set: space separators,
// tab, the line feed to carriage return range, NEL and the line and paragraph separators.
bool isWhitespaceOrNewline(UChar32 c) {
  // Unicode classes these as control characters, so the category test below would miss tab, line
  // feed and NEL.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto category = u_charType(c);
  return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
         category == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
  return trimmedUTF8(text, isWhitespaceOrNewline);
}

// The path without trailing slashes, except that a path of slashes only stays "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
  // "/srv/in//" becomes "/srv/in". When no other character is found, "//" gives "/" and an empty
  // path stays empty.
  const auto last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return path.empty() ? path : path.substr(0, 1);
  return path.substr(0, last + 1);
}

// The last component as a file URL names it: "/" for the root, and a trailing slash ignored
// (std::filesystem would give an empty name for both).
std::string_view lastPathComponent(std::string_view path) {
  // "/srv/in/" gives "in", and a path without a slash is its own last component. The result is a
  // view into the caller's text, which must outlive it.
  path = withoutTrailingSlashes(path);
  if (path == "/") return path;
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty path, or a last component made of white space only, gets the unnamed-folder text, so
// the user never sees a blank name. The root keeps the name "/".
std::string folderDisplayName(std::string_view folderPath) {
  const std::string_view name = trimmedWhitespaceAndNewlines(lastPathComponent(folderPath));
  return std::string(name.empty() ? HostFileTransferSettingsStore::kUnnamedFolderDisplayName
                                  : name);
}

std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value counts as not set; for an empty string the first character
  // is the terminator, which is not a slash.
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// The value of one `XDG_DOWNLOAD_DIR="…"` line, unescaped; none for any other line.
std::optional<std::string> downloadEntryValue(std::string_view line) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  // Captures the line by reference, so each call moves the same view forward that the checks in
  // between consume.
  const auto skipBlanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  skipBlanks();
  // Also turns away longer keys that merely begin with the wanted one, since the next character
  // after blanks must be the equals sign.
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Whatever follows the closing quote, such as a carriage return or a shell comment, is
    // ignored.
    if (line[i] == '"') return value;
    // The character after a backslash is taken literally, so an escaped quote joins the value
    // instead of ending it.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

// The member that holds the settings store is declared first and so is initialised first; the
// later initialisers read through it, not through the moved-from parameter, and it must not be
// null. A stored size of 0 or below is read as 1, without writing the corrected number back.
HostFileTransferSettingsStore::HostFileTransferSettingsStore(
    std::shared_ptr<HostSettingsStore> defaults, bool supportsDefaultDownloadsLocation,
    DownloadsDirectoryLookup downloads)
    : defaults_(std::move(defaults)),
      supportsDefaultDownloadsFallback_(supportsDefaultDownloadsLocation),
      downloads_(std::move(downloads)),
      isEnabled_(defaults_->boolean(kEnabledKey).value_or(true)),
      maxFileSizeMB_(std::max<std::int64_t>(
          defaults_->integer(kMaxFileSizeMBKey).value_or(kDefaultMaxFileSizeMB), 1)),
      requireConfirmation_(defaults_->boolean(kRequireConfirmationKey).value_or(true)),
      saveLocationPath_(defaults_->string(kSaveLocationPathKey)),
      saveLocationBookmark_(defaults_->string(kSaveLocationBookmarkKey)) {}

std::optional<std::filesystem::path> HostFileTransferSettingsStore::userDownloadsDirectory() {
  const auto home = absoluteEnvironmentPath("HOME");
  if (!home) return std::nullopt;
  // A relative XDG_CONFIG_HOME is passed over in favour of the .config folder under home.
  const auto config = absoluteEnvironmentPath("XDG_CONFIG_HOME").value_or(*home / ".config");
  const auto read = private_files::readFile(config / "user-dirs.dirs", kMaxUserDirsFileSize);
  if (read.status == private_files::ReadResult::Status::ok &&
      read.bytes.size() <= kMaxUserDirsFileSize) {
    const std::string_view text(reinterpret_cast<const char*>(read.bytes.data()),
                                read.bytes.size());
    // An unreadable or oversized file, or one without a usable entry, falls through to the plain
    // Downloads folder.
    if (auto entry = downloadsDirectoryFromUserDirs(text, *home)) return entry;
  }
  return *home / "Downloads";
}

std::optional<std::filesystem::path> HostFileTransferSettingsStore::downloadsDirectoryFromUserDirs(
    std::string_view userDirsText, const std::filesystem::path& home) {
  constexpr std::string_view kHome = "$HOME";
  std::optional<std::filesystem::path> found;
  // Later lines win, as when the file is sourced by a shell.
  while (!userDirsText.empty()) {
    // A last line without a line feed is still read: the search gives npos, the substring takes
    // the rest and the text is then emptied, which ends the loop.
    const auto lineEnd = userDirsText.find('\n');
    const auto line = userDirsText.substr(0, lineEnd);
    userDirsText.remove_prefix(lineEnd == std::string_view::npos ? userDirsText.size()
                                                                 : lineEnd + 1);
    const auto value = downloadEntryValue(line);
    if (!value) continue;
    // An entry of another form, such as "files" or "$HOMEX/files", matches no branch and leaves an
    // earlier match in place.
    if (value->starts_with('/')) {
      found = std::filesystem::path(*value);
    } else if (*value == kHome) {
      found = home;
    } else if (value->starts_with(std::string(kHome) + "/")) {
      // With home "/home/u", "$HOME/Files" drops six characters and gives "/home/u/Files".
      // "$HOME/" returns home itself, because joining an empty path would add a trailing slash.
      const auto relative = value->substr(kHome.size() + 1);
      found = relative.empty() ? home : home / relative;
    }
  }
  return found;
}

// Called last in each setter, so a subscriber woken by the counter already finds the new value.
// The read and the write are separate steps, which relies on all changes being made on the main
// executor.
void HostFileTransferSettingsStore::changed() {
  changes_.set(changes_.get() + 1);
}

void HostFileTransferSettingsStore::setEnabled(bool enabled) {
  isEnabled_.set(enabled);
  defaults_->set(kEnabledKey, enabled);
  changed();
}

void HostFileTransferSettingsStore::setMaxFileSizeMB(std::int64_t megabytes) {
  maxFileSizeMB_.set(megabytes);
  defaults_->set(kMaxFileSizeMBKey, megabytes);
  changed();
}

void HostFileTransferSettingsStore::setRequireConfirmation(bool required) {
  requireConfirmation_.set(required);
  defaults_->set(kRequireConfirmationKey, required);
  changed();
}

void HostFileTransferSettingsStore::setSaveLocation(const std::filesystem::path& url,
                                                    std::optional<std::string> bookmark) {
  saveLocationPath_.set(url.string());
  defaults_->set(kSaveLocationPathKey, url.string());
  // A plain member, not an Observable, so it is to be read on the main executor only.
  saveLocationBookmark_ = std::move(bookmark);
  if (saveLocationBookmark_) {
    defaults_->set(kSaveLocationBookmarkKey, *saveLocationBookmark_);
  } else {
    // Without this the next start would read the old bookmark and save into the former folder
    // again.
    defaults_->remove(kSaveLocationBookmarkKey);
  }
  changed();
}

std::optional<ScopedDirectoryAccess> HostFileTransferSettingsStore::scopedSaveDirectory() const {
  if (saveLocationBookmark_) {
    const std::filesystem::path folder(*saveLocationBookmark_);
    std::error_code error;
    // With the error code argument a missing or unreachable folder yields false instead of an
    // exception. The bookmark is kept, so the folder is used again once it is back.
    if (std::filesystem::is_directory(folder, error)) {
      return ScopedDirectoryAccess{folder, false};
    }
  }
  if (supportsDefaultDownloadsFallback_) {
    if (const auto downloads = downloads_()) {
      // For "/home/u/Downloads" this is "/home/u/Downloads/Norvane Transfers"; whether it exists
      // is not checked, so the user of the result must be ready to create it.
      return ScopedDirectoryAccess{*downloads / kFallbackFolderName, false};
    }
  }
  return std::nullopt;
}

// Goes by the stored path alone and does not look at the disk.
std::string HostFileTransferSettingsStore::effectiveSaveLocationDisplayName() const {
  const auto path = saveLocationPath();
  if (path && !path->empty()) return folderDisplayName(*path);
  return std::string(supportsDefaultDownloadsFallback_ ? kFallbackDisplayName
                                                       : kNoFolderDisplayName);
}

HostFileTransferSettingsSnapshot HostFileTransferSettingsStore::snapshot() const {
  // The values are matched to the struct's fields by position, so a field added or moved there
  // needs the same change here.
  return HostFileTransferSettingsSnapshot{isEnabled(), maxFileSizeMB(), requireConfirmation(),
                                          scopedSaveDirectory(),
                                          effectiveSaveLocationDisplayName()};
}

// "/home/u/Downloads/Norvane Transfers" is named by the short fallback text. Both the folder name
// and a "/Downloads/" part are needed: "/srv/in" with the file "/srv/in/a.txt" is named "in",
// after the file's parent.
std::string HostFileTransferSettingsStore::destinationDisplayName(
    const std::filesystem::path& directory, const std::filesystem::path& finalURL) {
  const std::string directoryPath(withoutTrailingSlashes(directory.native()));
  const auto folderName = lastPathComponent(directoryPath);
  if (std::ranges::find(kFallbackFolderNames, folderName) != std::end(kFallbackFolderNames) &&
      directoryPath.find("/Downloads/") != std::string::npos) {
    return std::string(kFallbackDisplayName);
  }
  return folderDisplayName(finalURL.parent_path().native());
}

}  // namespace norvane
