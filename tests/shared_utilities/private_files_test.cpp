#include "shared_utilities/private_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

namespace norvane::private_files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reopens what an O_PATH descriptor holds, with or without a name.
fs::path descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class FreshPrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvane-fresh-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "QuellbrookTool";
    fs::create_directory(folder_);
    log_ = folder_ / "norvane-host.log";
    // Someone else's file outside the folder, which nothing may write through.
    outside_ = root_ / "precious.txt";
    std::ofstream(outside_) << "precious";
    ::chmod(outside_.c_str(), 0644);
  }
  void TearDown() override { fs::remove_all(root_); }

  // openFreshPrivateFile on a thread of its own: a call that blocks (an open of a FIFO nobody
  // reads) fails the test instead of hanging it, and is let go by a reader.
  FreshFile openWithGuard() {
    auto result = std::make_shared<std::promise<FreshFile>>();
    auto opened = result->get_future();
    std::thread([result, path = log_] { result->set_value(openFreshPrivateFile(path)); }).detach();
    if (opened.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the open blocked";
      const int reader = ::open(log_.c_str(), O_RDONLY | O_NONBLOCK);
      auto late = opened.get();
      if (late.fd >= 0) ::close(late.fd);
      if (reader >= 0) ::close(reader);
      return {};
    }
    return opened.get();
  }

  fs::path root_, folder_, log_, outside_;
};

// Whatever was at the log's path, the host writes to a new file of its own with one link, mode
// 0600, empty at first; what was there, its own earlier log too, keeps its content and mode, so
// nothing reaches a file that has (or gains at any moment) another name.
TEST_F(FreshPrivateFileTest, TheLogIsAlwaysAFileOfItsOwnAndNothingIsWrittenThroughWhatWasThere) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool needsRoot = false;
  } cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"its own earlier log, left wider",
       [](const fs::path& log) {
         std::ofstream(log) << "last run";
         ::chmod(log.c_str(), 0644);
       }},
      {"a hard link to another file",
       [this](const fs::path& log) { fs::create_hard_link(outside_, log); }},
      {"a FIFO nobody reads",
       [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"another user's file",
       [](const fs::path& log) {
         std::ofstream(log) << "theirs";
         ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    fs::remove(log_);
    c.plant(log_);
    // Held open, so that a new file cannot be given the planted one's inode number, and so that
    // it can be looked at once its name is gone.
    const int planted = ::open(log_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat before {};
    std::string contentBefore;
    if (planted >= 0) {
      ASSERT_EQ(::fstat(planted, &before), 0);
      if (S_ISREG(before.st_mode)) contentBefore = contentOf(descriptorPath(planted));
    }

    const FreshFile opened = openWithGuard();
    ASSERT_GE(opened.fd, 0) << opened.description;
    ASSERT_EQ(::write(opened.fd, "this run\n", 9), 9);
    struct stat info {};
    ASSERT_EQ(::fstat(opened.fd, &info), 0);
    ::close(opened.fd);

    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_nlink, 1u);
    if (planted >= 0) {
      EXPECT_NE(info.st_ino, before.st_ino) << "a new file";
      struct stat after {};
      ASSERT_EQ(::fstat(planted, &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode) << "what was there is not narrowed";
      EXPECT_EQ(after.st_uid, before.st_uid);
      if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(contentOf(descriptorPath(planted)), contentBefore) << "nor emptied";
      }
      ::close(planted);
    }
    EXPECT_EQ(statOf(log_).st_ino, info.st_ino);
    EXPECT_EQ(contentOf(log_), "this run\n");
    EXPECT_EQ(contentOf(outside_), "precious");
    EXPECT_EQ(statOf(outside_).st_mode & 07777, 0644u);
    EXPECT_EQ(statOf(outside_).st_nlink, 1u);
  }
}

// A link or a folder at the path may be the user's own arrangement: refused, with the reason,
// and left as it is.
TEST_F(FreshPrivateFileTest, ALinkOrAFolderAtThePathIsRefusedAndLeftAsItIs) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::errc error;
    const char* said;
  } cases[] = {
      {"a symbolic link to another file",
       [this](const fs::path& log) { fs::create_symlink(outside_, log); },
       std::errc::too_many_symbolic_link_levels, "it is a symbolic link"},
      {"a dangling symbolic link",
       [this](const fs::path& log) { fs::create_symlink(root_ / "nowhere", log); },
       std::errc::too_many_symbolic_link_levels, "it is a symbolic link"},
      {"a folder", [](const fs::path& log) { fs::create_directory(log); },
       std::errc::is_a_directory, "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    c.plant(log_);
    const struct stat before = statOf(log_);
    const FreshFile opened = openWithGuard();
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.error, std::make_error_code(c.error));
    EXPECT_EQ(opened.description.rfind(c.said, 0), 0u) << opened.description;
    EXPECT_EQ(statOf(log_).st_ino, before.st_ino);
    EXPECT_EQ(contentOf(outside_), "precious");
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  }
}

// Folders made for the log are private; folders that exist keep the mode they have, also behind
// a link.
TEST_F(FreshPrivateFileTest, OnlyTheFoldersItMakesAreNarrowed) {
  const auto made = root_ / "state" / "QuellbrookTool";
  ASSERT_FALSE(createMissingFolders(made));
  EXPECT_EQ(statOf(root_ / "state").st_mode & 07777, 0700u);
  EXPECT_EQ(statOf(made).st_mode & 07777, 0700u);

  const auto shared = root_ / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0755);
  ::chmod(folder_.c_str(), 0755);
  const auto linked = root_ / "linked";
  fs::create_directory_symlink(shared, linked);
  for (const auto& existing : {folder_, linked / "QuellbrookTool", linked}) {
    SCOPED_TRACE(existing);
    ASSERT_FALSE(createMissingFolders(existing));
  }
  EXPECT_EQ(statOf(folder_).st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(shared).st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(shared / "QuellbrookTool").st_mode & 07777, 0700u);

  EXPECT_EQ(createMissingFolders(outside_), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(createMissingFolders(outside_ / "below"),
            std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace norvane::private_files
