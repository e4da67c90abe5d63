#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/observable.h"
#include "host_app/services/host_file_transfer_models.h"
#include "host_app/services/host_settings_store.h"

namespace norvane {

// The user's choices for incoming file transfers, kept in the settings document: whether they
// are allowed, the largest file accepted, whether each file needs the user's confirmation, and the
// folder files are saved in. Each value is read once at construction; each change made here is
// published, then written at once. Lives on the main executor (the values are Observables, so
// other threads may read them).
class HostFileTransferSettingsStore {
 public:
  static constexpr const char* kEnabledKey = "com.quellbrook.host.filetransfer.enabled";
  static constexpr const char* kMaxFileSizeMBKey = "com.quellbrook.host.filetransfer.maxFileSizeMB";
  static constexpr const char* kRequireConfirmationKey =
      "com.quellbrook.host.filetransfer.requireConfirmation";
  static constexpr const char* kSaveLocationBookmarkKey =
      "com.quellbrook.host.filetransfer.saveLocationBookmark";
  static constexpr const char* kSaveLocationPathKey =
      "com.quellbrook.host.filetransfer.saveLocationPath";

  static constexpr std::int64_t kDefaultMaxFileSizeMB = 100;
  static constexpr std::string_view kFallbackFolderName = "Norvane Transfers";
  // Folder names taken for the fallback folder when naming a transfer's destination (the second
  // is the name earlier releases used).
  static constexpr std::string_view kFallbackFolderNames[] = {"Norvane Transfers",
                                                              "Orlendo Transfers"};
  static constexpr std::string_view kFallbackDisplayName = "Downloads/Norvane Transfers";
  static constexpr std::string_view kNoFolderDisplayName =
      "Choose a folder in Norvane Host settings";
  static constexpr std::string_view kUnnamedFolderDisplayName = "Chosen transfer folder";

  // The user's Downloads folder; none when there is no home folder.
  using DownloadsDirectoryLookup = std::function<std::optional<std::filesystem::path>()>;

  // `supportsDefaultDownloadsLocation`: whether the fallback folder in Downloads is used while no
  // chosen folder resolves.
  HostFileTransferSettingsStore(std::shared_ptr<HostSettingsStore> defaults,
                                bool supportsDefaultDownloadsLocation,
                                DownloadsDirectoryLookup downloads = userDownloadsDirectory);

  // The XDG user-dirs DOWNLOAD entry ($XDG_CONFIG_HOME, else ~/.config, /user-dirs.dirs) when
  // one is set, else $HOME/Downloads; none without an absolute $HOME.
  static std::optional<std::filesystem::path> userDownloadsDirectory();
  // The XDG_DOWNLOAD_DIR entry of a user-dirs.dirs text ("$HOME/…" or an absolute path, in double
  // quotes with backslash escapes); none when it has none or the entry is of another form.
  static std::optional<std::filesystem::path> downloadsDirectoryFromUserDirs(
      std::string_view userDirsText, const std::filesystem::path& home);

  bool isEnabled() const { return isEnabled_.get(); }
  std::int64_t maxFileSizeMB() const { return maxFileSizeMB_.get(); }
  bool requireConfirmation() const { return requireConfirmation_.get(); }
  // Only names the folder on screen; the bookmark designates it.
  std::optional<std::string> saveLocationPath() const { return saveLocationPath_.get(); }

  Observable<bool>::Subscription isEnabledUpdates() { return isEnabled_.subscribe(); }
  Observable<std::int64_t>::Subscription maxFileSizeMBUpdates() {
    return maxFileSizeMB_.subscribe();
  }
  Observable<bool>::Subscription requireConfirmationUpdates() {
    return requireConfirmation_.subscribe();
  }
  Observable<std::optional<std::string>>::Subscription saveLocationPathUpdates() {
    return saveLocationPath_.subscribe();
  }
  // A counter that moves on every change of any value above, for relays that resend them all.
  Observable<std::uint64_t>::Subscription changes() { return changes_.subscribe(); }

  // Publish, then write under the key. The size is not clamped (the settings page offers 1–1024).
  void setEnabled(bool enabled);
  void setMaxFileSizeMB(std::int64_t megabytes);
  void setRequireConfirmation(bool required);

  // Stores the folder's path (shown) and its bookmark, the path text that designates the folder;
  // no bookmark removes the stored one, so offers go to the fallback folder.
  void setSaveLocation(const std::filesystem::path& url, std::optional<std::string> bookmark);

  // The folder to save into: the bookmarked folder when it is an existing directory, else the
  // fallback folder in Downloads (not created here) when that is supported, else none.
  // stopAccessing is always false: a folder needs no access grant here.
  std::optional<ScopedDirectoryAccess> scopedSaveDirectory() const;

  // The save folder as the settings page and the approval prompt name it.
  std::string effectiveSaveLocationDisplayName() const;

  // Everything an offer is checked against, read at once.
  HostFileTransferSettingsSnapshot snapshot() const;

  // The destination named to the user for one accepted transfer, from its save folder and its
  // final file.
  static std::string destinationDisplayName(const std::filesystem::path& directory,
                                            const std::filesystem::path& finalURL);

 private:
  void changed();

  std::shared_ptr<HostSettingsStore> defaults_;
  bool supportsDefaultDownloadsFallback_;
  DownloadsDirectoryLookup downloads_;
  Observable<bool> isEnabled_;
  Observable<std::int64_t> maxFileSizeMB_;
  Observable<bool> requireConfirmation_;
  Observable<std::optional<std::string>> saveLocationPath_;
  std::optional<std::string> saveLocationBookmark_;  // the designated folder's path text
  Observable<std::uint64_t> changes_{0};
};

}  // namespace norvane
