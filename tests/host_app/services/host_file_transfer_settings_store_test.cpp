// The incoming-transfer settings: the stored keys, the save folder and the names shown for it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../support/run_command.h"
#include "host_app/services/host_file_transfer_settings_store.h"
#include "temporary_folder.h"

namespace norvane {
namespace {

using Store = HostFileTransferSettingsStore;
using testing::TemporaryFolder;

// A settings document in a folder of its own, and stores made over it.
class TransferSettingsTest : public ::testing::Test {
 protected:
  // Writes the document before the settings store is made over the folder. Empty text writes
  // nothing, so whatever an earlier store left there is read again; the tests use this to reopen
  // the same settings. The stream is a temporary, so it is flushed and closed by the end of its
  // statement.
  std::shared_ptr<HostSettingsStore> defaults(const std::string& documentText = "") {
    if (!documentText.empty()) {
      std::ofstream(folder_.path() / HostSettingsStore::kFileName) << documentText;
    }
    return std::make_shared<HostSettingsStore>(folder_.path());
  }
  // The fallback callback reads downloads_ when it is called, not when the store is made, so a
  // case can change the member first. It holds the fixture's this pointer, so a store must not
  // outlive the fixture.
  std::unique_ptr<Store> store(bool supportsFallback = true, const std::string& documentText = "") {
    return std::make_unique<Store>(defaults(documentText), supportsFallback,
                                   [this] { return downloads_; });
  }
  // Reads the document back from disk, past the store's own view of it. Parsing throws if no file
  // is there, so a setter must have written first.
  nlohmann::json written() const {
    std::ifstream in(folder_.path() / HostSettingsStore::kFileName);
    return nlohmann::json::parse(in);
  }

  TemporaryFolder folder_;
  // No value stands for a user without a home folder; the store then has nowhere to put its
  // fallback.
  std::optional<std::filesystem::path> downloads_ = "/home/ana/Downloads";
};

TEST_F(TransferSettingsTest, StoredValuesAreReadByTheKeyTable) {
  // Two rules meet here. A value of the wrong kind counts as not stored and gives the default
  // (true, 100, true, no path), while a whole number below 1 is of the right kind and is raised to
  // 1. So "500" in quotes reads as 100, but -5 reads as 1.
  const struct {
    const char* name;
    std::string document;
    bool enabled;
    std::int64_t maxFileSizeMB;
    bool requireConfirmation;
    std::optional<std::string> path;
  } cases[] = {
      {"nothing stored", "{}", true, 100, true, std::nullopt},
      {"stored values",
       R"({"com.quellbrook.host.filetransfer.enabled": false,
           "com.quellbrook.host.filetransfer.maxFileSizeMB": 5000,
           "com.quellbrook.host.filetransfer.requireConfirmation": false,
           "com.quellbrook.host.filetransfer.saveLocationPath": "/srv/inbox"})",
       false, 5000, false, "/srv/inbox"},
      {"wrong kinds read as defaults",
       R"({"com.quellbrook.host.filetransfer.enabled": "no",
           "com.quellbrook.host.filetransfer.maxFileSizeMB": "500",
           "com.quellbrook.host.filetransfer.requireConfirmation": 0,
           "com.quellbrook.host.filetransfer.saveLocationPath": 7})",
       true, 100, true, std::nullopt},
      {"a size of 0 reads as 1", R"({"com.quellbrook.host.filetransfer.maxFileSizeMB": 0})", true,
       1, true, std::nullopt},
      {"a negative size reads as 1", R"({"com.quellbrook.host.filetransfer.maxFileSizeMB": -5})",
       true, 1, true, std::nullopt},
      {"a fractional size is of the wrong kind",
       R"({"com.quellbrook.host.filetransfer.maxFileSizeMB": 12.5})", true, 100, true,
       std::nullopt},
      {"a size beyond 64 bits is of the wrong kind",
       R"({"com.quellbrook.host.filetransfer.maxFileSizeMB": 18446744073709551615})", true, 100,
       true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a document, even if just {}, and writing it truncates the file, so nothing
    // carries over from the case before.
    const auto s = store(true, c.document);
    EXPECT_EQ(s->isEnabled(), c.enabled);
    // The largest case is 2^64 - 1, which JSON can hold as an unsigned number but a signed 64-bit
    // field can't. Converted without a range check it would become -1 and then be raised to 1; the
    // expected 100 shows that the range is checked before the raise.
    EXPECT_EQ(s->maxFileSizeMB(), c.maxFileSizeMB);
    EXPECT_EQ(s->requireConfirmation(), c.requireConfirmation);
    EXPECT_EQ(s->saveLocationPath(), c.path);
  }
}

TEST_F(TransferSettingsTest, SettersPublishAndWriteTheValueUnchanged) {
  const auto s = store();
  // Both streams are taken before the setters run. Each hands out its current state first, so 100
  // and 0 have to be read off before the new values.
  auto sizes = s->maxFileSizeMBUpdates();
  auto changes = s->changes();
  EXPECT_EQ(sizes.tryNext(), 100);
  EXPECT_EQ(changes.tryNext(), 0u);

  s->setMaxFileSizeMB(5000);
  s->setEnabled(false);
  s->setRequireConfirmation(false);
  EXPECT_EQ(sizes.tryNext(), 5000);
  // The three sets ran with no read in between, yet the counts 1, 2 and 3 all arrive: changes are
  // queued for a slow reader, not merged into the latest one.
  EXPECT_EQ(changes.tryNext(), 1u);
  EXPECT_EQ(changes.tryNext(), 2u);
  EXPECT_EQ(changes.tryNext(), 3u);
  // The whole document is compared, so this also proves that setters write just their own key: no
  // save folder keys turn up with default or null values.
  EXPECT_EQ(written(), nlohmann::json::parse(R"({
      "com.quellbrook.host.filetransfer.maxFileSizeMB": 5000,
      "com.quellbrook.host.filetransfer.enabled": false,
      "com.quellbrook.host.filetransfer.requireConfirmation": false})"));

  // Set values are not clamped; the raise to 1 applies when reading the document only.
  s->setMaxFileSizeMB(0);
  EXPECT_EQ(s->maxFileSizeMB(), 0);
  EXPECT_EQ(written()[Store::kMaxFileSizeMBKey], 0);
  // A second store over the same file reads the stored 0 and raises it to 1, while the first one
  // still reports 0 from its own state.
  EXPECT_EQ(store()->maxFileSizeMB(), 1);
}

TEST_F(TransferSettingsTest, SaveFolderResolvesToTheBookmarkElseTheFallback) {
  TemporaryFolder chosen;
  const auto inbox = chosen.path() / "Inbox";
  std::filesystem::create_directory(inbox);
  std::ofstream(chosen.path() / "file.txt") << "x";
  const auto fallback = ScopedDirectoryAccess{"/home/ana/Downloads/Norvane Transfers", false};

  // The folder and its name come from different places: the bookmark decides where files go, the
  // chosen path decides what is shown. With "Gone" chosen and then deleted, files go to the
  // fallback while the name stays "Gone". Likewise, with no home folder there is no folder at all,
  // but the fallback's name is still shown.
  const struct {
    const char* name;
    bool supportsFallback;
    std::optional<std::filesystem::path> chosenPath;  // none: nothing chosen
    std::optional<std::string> bookmark;
    std::optional<std::filesystem::path> downloads;
    std::optional<ScopedDirectoryAccess> folder;
    std::string displayName;
  } cases[] = {
      {"first start", true, std::nullopt, std::nullopt, downloads_, fallback,
       "Downloads/Norvane Transfers"},
      {"first start, no fallback", false, std::nullopt, std::nullopt, downloads_, std::nullopt,
       "Choose a folder in Norvane Host settings"},
      {"no home folder", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "Downloads/Norvane Transfers"},
      {"chosen folder", false, inbox, inbox.string(), downloads_,
       ScopedDirectoryAccess{inbox, false}, "Inbox"},
      {"chosen folder deleted", true, chosen.path() / "Gone", (chosen.path() / "Gone").string(),
       downloads_, fallback, "Gone"},
      {"chosen folder deleted, no fallback", false, chosen.path() / "Gone",
       (chosen.path() / "Gone").string(), downloads_, std::nullopt, "Gone"},
      {"bookmark names a file", true, chosen.path() / "file.txt",
       (chosen.path() / "file.txt").string(), downloads_, fallback, "file.txt"},
      {"chosen without a bookmark", true, inbox, std::nullopt, downloads_, fallback, "Inbox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case that chooses nothing would read the folder chosen by the case before
    // it. Removing a file that isn't there is no error, so the first pass works too.
    std::filesystem::remove(folder_.path() / HostSettingsStore::kFileName);
    downloads_ = c.downloads;
    // The store that writes is a temporary and is gone after this statement, so the checks below
    // can't be met from its memory.
    if (c.chosenPath) store(c.supportsFallback)->setSaveLocation(*c.chosenPath, c.bookmark);
    // A store made afresh reads what the first one wrote.
    const auto s = store(c.supportsFallback);
    EXPECT_EQ(s->scopedSaveDirectory(), c.folder);
    EXPECT_EQ(s->effectiveSaveLocationDisplayName(), c.displayName);
  }
}

TEST_F(TransferSettingsTest, ChoosingAFolderWithoutABookmarkRemovesTheStoredOne) {
  TemporaryFolder chosen;
  const auto s = store();
  // Taken before the first choice, so that the stream's first value is the state with nothing
  // chosen.
  auto paths = s->saveLocationPathUpdates();
  s->setSaveLocation(chosen.path(), chosen.path().string());
  EXPECT_EQ(written()[Store::kSaveLocationBookmarkKey], chosen.path().string());
  EXPECT_EQ(s->scopedSaveDirectory(), (ScopedDirectoryAccess{chosen.path(), false}));

  s->setSaveLocation("/srv/elsewhere", std::nullopt);
  // The key has to be gone, not null or empty. A bookmark left over from the first folder would
  // keep sending files there while the path names the second.
  EXPECT_FALSE(written().contains(Store::kSaveLocationBookmarkKey));
  EXPECT_EQ(written()[Store::kSaveLocationPathKey], "/srv/elsewhere");
  // The new path is stored, but without a bookmark it isn't used as the save folder, so files go
  // to the fallback.
  EXPECT_EQ(s->scopedSaveDirectory()->url, "/home/ana/Downloads/Norvane Transfers");
  // Two optionals are nested here: the outer one says that a value was waiting, the inner one that
  // no path is chosen. A bare nullopt would instead mean that the stream had nothing to give.
  EXPECT_EQ(paths.tryNext(), std::make_optional(std::optional<std::string>()));  // nothing chosen
  EXPECT_EQ(paths.tryNext(), chosen.path().string());
  EXPECT_EQ(paths.tryNext(), "/srv/elsewhere");
}

TEST_F(TransferSettingsTest, ChosenFoldersAreNamedByTheirTrimmedLastComponent) {
  // Blanks are trimmed from the last component, not from the whole path, and a trailing slash
  // doesn't make that component empty. Trimming covers Unicode spaces as well as ASCII ones. When
  // nothing is left, a fixed text is shown; the root has no last component and is shown as it is.
  const struct {
    const char* name;
    std::string path;
    std::string shown;
  } cases[] = {
      {"root", "/", "/"},
      {"trailing slash", "/srv/Inbox/", "Inbox"},
      {"blanks around", "/srv/ \tInbox\n ", "Inbox"},
      {"blanks only", "/srv/  ", "Chosen transfer folder"},
      {"no-break and ideographic spaces only", "/srv/\xC2\xA0\xE3\x80\x80",
       "Chosen transfer folder"},
      {"empty path counts as none", "", "Downloads/Norvane Transfers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This store still reads the path of the previous case; the set below replaces it before the
    // name is asked for.
    const auto s = store();
    s->setSaveLocation(c.path, std::nullopt);
    EXPECT_EQ(s->effectiveSaveLocationDisplayName(), c.shown);
  }
}

TEST(TransferDestinationName, FallbackFoldersInDownloadsAreNamedAsTheFallback) {
  // A folder gets the two-part name if its parent is called Downloads and its own name is the
  // current or the earlier fallback name. The parent may be anywhere, as /x/Downloads shows. On a
  // volume the parent is Disk, so the plain folder name is used. When the file lands deeper than
  // the directory, the file's own folder gives the name: "/srv/inbox/ Sub /a.txt" is shown as
  // "Sub".
  const struct {
    const char* name;
    std::string directory;
    std::string finalFile;
    std::string shown;
  } cases[] = {
      {"fallback folder", "/home/ana/Downloads/Norvane Transfers",
       "/home/ana/Downloads/Norvane Transfers/a.txt", "Downloads/Norvane Transfers"},
      {"earlier name in Downloads", "/x/Downloads/Orlendo Transfers",
       "/x/Downloads/Orlendo Transfers/a.txt", "Downloads/Norvane Transfers"},
      {"trailing slash", "/x/Downloads/Norvane Transfers/", "/x/Downloads/Norvane Transfers/a.txt",
       "Downloads/Norvane Transfers"},
      {"on a volume", "/media/ana/Disk/Norvane Transfers",
       "/media/ana/Disk/Norvane Transfers/a.txt", "Norvane Transfers"},
      {"Downloads itself", "/home/ana/Downloads", "/home/ana/Downloads/a.txt", "Downloads"},
      {"other folder in Downloads", "/home/ana/Downloads/Photos",
       "/home/ana/Downloads/Photos/a.jpg", "Photos"},
      {"named by the final file's folder", "/srv/inbox", "/srv/inbox/ Sub /a.txt", "Sub"},
      {"blank folder name", "/srv/ ", "/srv/ /a.txt", "Chosen transfer folder"},
      {"root", "/", "/a.txt", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Store::destinationDisplayName(c.directory, c.finalFile), c.shown);
  }
}

TEST_F(TransferSettingsTest, SnapshotHoldsEverythingAnOfferNeeds) {
  TemporaryFolder chosen;
  const auto s = store();
  // Before anything is set, the snapshot already holds the resolved fallback folder, so its reader
  // need not work it out.
  EXPECT_EQ(s->snapshot().saveDirectory,
            (ScopedDirectoryAccess{"/home/ana/Downloads/Norvane Transfers", false}));
  s->setEnabled(false);
  s->setMaxFileSizeMB(7);
  s->setRequireConfirmation(false);
  s->setSaveLocation(chosen.path(), chosen.path().string());
  const auto snapshot = s->snapshot();
  EXPECT_FALSE(snapshot.isEnabled);
  EXPECT_EQ(snapshot.maxFileSizeMB, 7);
  EXPECT_FALSE(snapshot.requireConfirmation);
  EXPECT_EQ(snapshot.saveDirectory, (ScopedDirectoryAccess{chosen.path(), false}));
  EXPECT_EQ(snapshot.saveLocationDisplayName, chosen.path().filename().string());
}

// Sets environment variables for one test and puts the old values back.
class EnvironmentOverride {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive the change. The name is kept as a bare pointer, so it must outlive this object;
  // string literals do.
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentOverride() {
    // Undone newest first, because a variable may be set twice. The test below sets HOME to its
    // folder and later to "relative"; going backwards restores the folder and then the real value,
    // while going forwards would end on the folder.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first, it->second->c_str(), 1);
      } else {
        // A variable that didn't exist is removed again, since an empty value is not the same as
        // none.
        unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The user-dirs file is shell text: xdg-user-dir, which sources it with sh, is the oracle.
TEST(UserDownloadsDirectory, FollowsTheUserDirsEntryAsTheShellReadsIt) {
  TemporaryFolder home;
  const auto config = home.path() / "config";
  std::filesystem::create_directory(config);
  // Declared after the folder, so it is destroyed first and HOME is put back before the folder
  // object goes away.
  EnvironmentOverride environment;
  environment.set("HOME", home.path().string());
  environment.set("XDG_CONFIG_HOME", config.string());
  // The tool may not be installed. The expected values are checked either way; the comparison with
  // the shell's reading is added where it can be made.
  const bool haveOracle = access("/usr/bin/xdg-user-dir", X_OK) == 0;

  const std::string h = home.path().string();
  // The c in the translated name is written \x63 because a hex escape takes in every hex digit
  // that follows it, so \xA9c would be read as one escape. In the escapes case the file holds \"
  // and \$x, which must come out as a plain quote and a literal $x, not as a variable.
  const struct {
    const char* name;
    std::string file;
    std::string expected;
  } cases[] = {
      {"usual entry", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", h + "/Downloads"},
      {"translated name", "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n",
       h + "/T\xC3\xA9l\xC3\xA9\x63hargements"},
      {"absolute path", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "/srv/downloads"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", h},
      {"escapes", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\$x\"\n", h + "/My \"DL\" $x"},
      {"comments, other entries, last one wins",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Old\"\n  XDG_DOWNLOAD_DIR=\"$HOME/New\"\n",
       h + "/New"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(config / "user-dirs.dirs") << c.file;
    EXPECT_EQ(Store::userDownloadsDirectory(), std::filesystem::path(c.expected));
    if (haveOracle) {
      // The tool ends its answer with a newline, which the expected path lacks.
      EXPECT_EQ(norvane::testing::runCommand("/usr/bin/xdg-user-dir DOWNLOAD"), c.expected + "\n");
    }
  }

  // No entry, or none at all: Downloads in the home folder.
  std::ofstream(config / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
  EXPECT_EQ(Store::userDownloadsDirectory(), home.path() / "Downloads");
  std::filesystem::remove(config / "user-dirs.dirs");
  EXPECT_EQ(Store::userDownloadsDirectory(), home.path() / "Downloads");
  // A relative home can't be turned into a usable folder. The answer is none, not a path that
  // would depend on the working directory.
  environment.set("HOME", "relative");
  EXPECT_EQ(Store::userDownloadsDirectory(), std::nullopt);
}

}  // namespace
}  // namespace norvane
