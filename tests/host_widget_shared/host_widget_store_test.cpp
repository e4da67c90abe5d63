// The files shared with the widget: where they live, their modes, and how a pending action is
// taken exactly once or left alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_widget_shared/host_widget_constants.h"
#include "host_widget_shared/host_widget_store.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// The mask also keeps the set-id and sticky bits, so an unexpected one fails the comparison. A
// path that cannot be examined gives 0.
unsigned mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// GoogleTest builds a new fixture for each test, so each one starts with the root folder removed
// and a store that has written nothing.
class WidgetFolder : public ::testing::Test {
 protected:
  WidgetFolder()
      : root_(fs::temp_directory_path() / ("norvane-widget-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
  }
  ~WidgetFolder() override { fs::remove_all(root_); }

  // Not created beforehand: the store makes it on first use.
  fs::path folder() const { return root_ / "share" / HostWidgetConstants::folderName; }
  fs::path pendingFile() const { return folder() / HostWidgetConstants::pendingActionFileName; }
  fs::path claimedFile() const { return folder() / HostWidgetStore::claimedFileName(); }

  // Writes behind the store's back, as another process would. A folder created here has the
  // default modes.
  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Tells a missing file from an empty one, which the check that an empty pending file stays in
  // place depends on.
  std::optional<std::string> read(const fs::path& path) const {
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The folder must exist, because the directory iterator throws otherwise.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder()), {}));
  }

  fs::path root_;
  // Built from folder(), which reads root_, so it has to be declared after root_.
  HostWidgetStore store_{folder()};
};

TEST_F(WidgetFolder, SavesThePrivateSnapshotFileAndLoadsItBack) {
  EXPECT_FALSE(store_.loadSnapshot());
  const auto snapshot = HostWidgetSnapshot::placeholder(Date{42.5});
  store_.save(snapshot);
  const fs::path file = folder() / HostWidgetConstants::snapshotFileName;
  EXPECT_EQ(mode(folder()), 0700u);
  EXPECT_EQ(mode(file), 0600u);
  auto bytes = snapshot.encode();
  EXPECT_EQ(read(file), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(store_.loadSnapshot(), snapshot);

  // A phase with an unknown name makes the whole file count as no snapshot.
  write(file, R"({"phase":"asleep","statusTitle":"s","hostName":"h","updatedAt":1})");
  EXPECT_FALSE(store_.loadSnapshot());
}

TEST_F(WidgetFolder, DefaultFolderIsUnderTheUserDataFolder) {
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied because setenv() may invalidate the pointer that getenv() returned.
  std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
  // The folder must be settled in this constructor, since the variable has its old value again by
  // the time folder() is compared.
  HostWidgetStore store;
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(store.folder(), folder());
}

TEST_F(WidgetFolder, PendingActionIsTheBareRawValueAndIsConsumedOnce) {
  store_.setPendingAction(HostWidgetAction::approvePairing);
  EXPECT_EQ(read(pendingFile()), "approve-pairing");
  EXPECT_EQ(mode(pendingFile()), 0600u);

  // Replaces the "approve-pairing" set above. Getting restart back shows that the file is read,
  // not a value remembered by the store.
  write(pendingFile(), "restart");
  EXPECT_EQ(store_.consumePendingAction(), HostWidgetAction::restart);
  EXPECT_FALSE(fs::exists(pendingFile()));
  // Neither the pending file nor the claimed one may remain, or the action could run twice.
  EXPECT_EQ(entries(), 0u);
  EXPECT_FALSE(store_.consumePendingAction());
}

TEST_F(WidgetFolder, UnrecognisedPendingActionStaysAndYieldsNothing) {
  // The last two exceed the size limit. The final one begins with a valid name and is five bytes
  // over, so reading just the first part and trimming it would wrongly give start.
  const std::pair<const char*, std::string> contents[] = {
      {"capitalised", "Start"},
      {"trailing space", "start "},
      {"line break", "start\n"},
      {"not UTF-8", "st\xffrt"},
      {"empty", ""},
      {"oversized", std::string(HostWidgetStore::kMaxPendingActionSize + 1, 'a')},
      {"oversized prefix", "start" + std::string(HostWidgetStore::kMaxPendingActionSize, ' ')},
  };
  for (const auto& [name, bytes] : contents) {
    SCOPED_TRACE(name);
    write(pendingFile(), bytes);
    // Each call claims the file and puts it back, so the bytes must survive several rounds.
    for (int call = 0; call < 3; ++call) EXPECT_FALSE(store_.consumePendingAction());
    EXPECT_EQ(read(pendingFile()), bytes);
    EXPECT_EQ(entries(), 1u);  // no claimed copy left behind
  }
  // A valid action written over it is taken.
  store_.setPendingAction(HostWidgetAction::stop);
  EXPECT_EQ(store_.consumePendingAction(), HostWidgetAction::stop);
}

TEST_F(WidgetFolder, NewerActionWrittenWhileOneIsClaimedWins) {
  // The moment inside consumePendingAction() after the unrecognised file was claimed and read,
  // when the widget writes a new action.
  write(claimedFile(), "Start");
  write(pendingFile(), "stop");
  // The claimed file must not replace a pending one that is already there, or the newer "stop"
  // would be lost. It is deleted instead.
  store_.returnClaimedAction();
  EXPECT_EQ(read(pendingFile()), "stop");
  EXPECT_FALSE(fs::exists(claimedFile()));
  EXPECT_EQ(store_.consumePendingAction(), HostWidgetAction::stop);

  // Without a newer one the claimed file goes back under the pending name.
  write(claimedFile(), "Start");
  store_.returnClaimedAction();
  EXPECT_EQ(read(pendingFile()), "Start");
  EXPECT_FALSE(fs::exists(claimedFile()));
}

TEST_F(WidgetFolder, ExistingFolderIsNarrowedToPrivate) {
  // The mode is set explicitly below because the one from create_directories() depends on the
  // umask.
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0755);
  store_.setPendingAction(HostWidgetAction::start);
  EXPECT_EQ(mode(folder()), 0700u);
}

}  // namespace
}  // namespace norvane
