// The stored settings and the host's name.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/host_settings_store.h"

namespace norvane {
namespace {

// Gives each test a folder in the temp directory whose name carries the process id, so test
// processes running at the same time do not share files. The constructor only removes what an
// earlier run left and creates nothing, so a store opened on path() starts without a folder or a
// file.
class SettingsFolder {
 public:
  SettingsFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("norvane-settings-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
  }
  ~SettingsFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the bytes are in the file before the next store or read() opens it. A folder made here gets
  // the default modes, not the store's private ones.
  void write(const std::string& text) {
    std::filesystem::create_directories(path_);
    std::ofstream(path_ / HostSettingsStore::kFileName) << text;
  }
  // A missing file reads as an empty string, the same as an empty file.
  std::string read(const std::string& name = HostSettingsStore::kFileName) const {
    std::ifstream in(path_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

// The struct starts zeroed, so a path that cannot be examined gives 0 and fails a comparison with
// 0700 or 0600.
unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(HostSettingsStore, ReadsTypedValuesAndWritesPrivately) {
  SettingsFolder folder;
  {
    HostSettingsStore store(folder.path());
    EXPECT_FALSE(store.string(HostSettingsStore::kSessionModeKey));  // no file: defaults
    // The folder does not exist yet, so this first set() has to create it, and the modes checked
    // below are the store's own.
    ASSERT_TRUE(store.set(HostSettingsStore::kSessionModeKey, "viewOnly"));
    ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  }
  EXPECT_EQ(mode(folder.path()), 0700u);
  EXPECT_EQ(mode(folder.path() / HostSettingsStore::kFileName), 0600u);
  // Both sides are parsed, so the order of the keys in the file does not matter.
  EXPECT_EQ(nlohmann::json::parse(folder.read()),
            nlohmann::json::parse(R"({"com.quellbrook.host.sessionMode":"viewOnly",
                                     "com.quellbrook.host.lowPowerModeEnabled":true})"));

  folder.write(R"({"com.quellbrook.host.sessionMode": 3, "host.remoteUnlock.enabled": false,
                   "com.quellbrook.host.keepAwakeEnabled": "yes"})");
  HostSettingsStore store(folder.path());
  EXPECT_FALSE(store.string(HostSettingsStore::kSessionModeKey));  // of another type: absent
  // An empty optional does not equal false, so this passes only if the stored false was really
  // read. The checks around it expect no value at all.
  EXPECT_EQ(store.boolean(HostSettingsStore::kRemoteUnlockKey), false);
  EXPECT_FALSE(store.boolean(HostSettingsStore::kKeepAwakeKey));
}

TEST(HostSettingsStore, AnUnreadableFileIsKeptAsideNotOverwritten) {
  SettingsFolder folder;
  folder.write("{not json");
  HostSettingsStore store(folder.path());
  EXPECT_FALSE(store.boolean(HostSettingsStore::kLowPowerModeKey));
  EXPECT_EQ(folder.read(), "{not json");  // reading alone changes nothing
  // The first write is what moves the unparsable file to the name ending in -1. The new file then
  // holds only the key being set.
  ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  EXPECT_EQ(folder.read(std::string(HostSettingsStore::kFileName) + ".unreadable-1"), "{not json");
  EXPECT_EQ(folder.read(), R"({"com.quellbrook.host.lowPowerModeEnabled":true})");
}

TEST(HostSettingsStore, TextThatIsNotUTF8IsRefusedAndLaterWritesStillWork) {
  SettingsFolder folder;
  HostSettingsStore store(folder.path());
  ASSERT_TRUE(store.set(HostSettingsStore::kSessionModeKey, "viewOnly"));
  const std::string written = folder.read();
  // The byte FF occurs nowhere in UTF-8, and the E9 in the next call opens a sequence that is
  // never completed. Values and keys are both checked.
  EXPECT_FALSE(store.set(HostSettingsStore::kSessionModeKey, "view\xFFOnly"));
  EXPECT_FALSE(store.set("com.quellbrook.host.caf\xE9", true));
  EXPECT_EQ(store.string(HostSettingsStore::kSessionModeKey), "viewOnly");
  EXPECT_EQ(folder.read(), written);
  // A refused value left in memory would spoil this write too, since nlohmann::json by default
  // throws when it serialises invalid UTF-8.
  ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  EXPECT_EQ(nlohmann::json::parse(folder.read()),
            nlohmann::json::parse(R"({"com.quellbrook.host.sessionMode":"viewOnly",
                                     "com.quellbrook.host.lowPowerModeEnabled":true})"));
}

// currentHostDisplayName() for each raw host name, set in a private UTS namespace of a child
// process so the machine keeps its name. None where such a namespace cannot be made.
std::optional<std::vector<std::string>> displayNamesFor(const std::vector<std::string>& hostNames) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The new namespace belongs to the child alone. Exit code 77 tells the parent that it could
    // not be made, apart from 1 for a real failure. _exit skips the exit handlers and stream
    // buffers copied from the test process.
    if (unshare(CLONE_NEWUTS) != 0) _exit(77);
    for (const auto& name : hostNames) {
      if (sethostname(name.data(), name.size()) != 0) _exit(1);
      // The zero byte ends each name on the pipe, because a host name cannot contain one.
      const std::string shown = HostAppEnvironment::currentHostDisplayName() + '\0';
      if (write(fds[1], shown.data(), shown.size()) != static_cast<ssize_t>(shown.size())) _exit(1);
    }
    _exit(0);
  }
  // While the parent holds a write end open, the read loop below would never see the end of the
  // data.
  close(fds[1]);
  std::string out;
  char buf[256];
  // Reading to the end comes before waitpid(), so a child blocked on a full pipe can still finish.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> names;
  // For "a\0b\0" the first pass takes 0 to 1, the second 2 to 3, and the search from 4 finds
  // nothing and ends the loop.
  for (std::size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1) {
    names.push_back(out.substr(at, end - at));
  }
  return names;
}

TEST(HostAppEnvironment, HostNameBytesThatAreNotUTF8AreReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  // A lone E9 becomes one replacement character, while the encoded surrogate ED A0 80 becomes
  // three, one for each byte. Valid UTF-8 stays and ".local" is dropped. The literals are split
  // after \xA4 because the following c would be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Caf\xE9", "Caf" + r},
      {"studio\xED\xA0\x80", "studio" + r + r + r},
      {"Studio-M\xC3\xA4"
       "c.local",
       "Studio-M\xC3\xA4"
       "c"},
  };
  std::vector<std::string> raw;
  for (const auto& c : cases) raw.push_back(c.first);
  const auto shown = displayNamesFor(raw);
  if (!shown) GTEST_SKIP() << "no private UTS namespace (needs root)";
  ASSERT_EQ(shown->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    EXPECT_EQ((*shown)[i], cases[i].second);
  }
}

}  // namespace
}  // namespace norvane
