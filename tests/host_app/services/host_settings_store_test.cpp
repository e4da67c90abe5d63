// The stored settings document.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_app/services/host_settings_store.h"

namespace norvane {
namespace {

// Names its folder after the process id, so test processes running side by side do not share one.
// Tests within one process reuse the same path one after another, which is why the folder is wiped
// at both ends of an instance's life.
class SettingsFolder {
 public:
  // Clears what an aborted run with the same process id may have left. The folder is not created
  // here, so a store opened straight away starts with neither folder nor file.
  SettingsFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("norvane-settings-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
  }
  ~SettingsFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& text) {
    std::filesystem::create_directories(path_);
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // store is opened on it.
    std::ofstream(path_ / HostSettingsStore::kFileName) << text;
  }
  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string& name = HostSettingsStore::kFileName) const {
    std::ifstream in(path_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

// If stat fails, the zeroed struct yields 0, which matches neither of the expected modes.
unsigned mode(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(HostSettingsStore, ReadsTypedValuesAndWritesPrivately) {
  SettingsFolder folder;
  {
    // The inner scope ends this store before the file is rewritten by hand below, so the second
    // store has to load from disk.
    HostSettingsStore store(folder.path());
    EXPECT_FALSE(store.string(HostSettingsStore::kSessionModeKey));  // no file: defaults
    ASSERT_TRUE(store.set(HostSettingsStore::kSessionModeKey, "viewOnly"));
    ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  }
  EXPECT_EQ(mode(folder.path()), 0700u);
  EXPECT_EQ(mode(folder.path() / HostSettingsStore::kFileName), 0600u);
  // Comparing parsed documents leaves key order and spacing out of the test.
  EXPECT_EQ(nlohmann::json::parse(folder.read()),
            nlohmann::json::parse(R"({"com.quellbrook.host.sessionMode":"viewOnly",
                                     "com.quellbrook.host.lowPowerModeEnabled":true})"));

  folder.write(R"({"com.quellbrook.host.sessionMode": 3, "host.remoteUnlock.enabled": false,
                   "com.quellbrook.host.keepAwakeEnabled": "yes"})");
  HostSettingsStore store(folder.path());
  EXPECT_FALSE(store.string(HostSettingsStore::kSessionModeKey));  // of another type: absent
  // An empty optional does not equal false, so this passes only if the stored false was really
  // read. EXPECT_FALSE would test presence instead.
  EXPECT_EQ(store.boolean(HostSettingsStore::kRemoteUnlockKey), false);
  EXPECT_FALSE(store.boolean(HostSettingsStore::kKeepAwakeKey));
}

TEST(HostSettingsStore, AnUnreadableFileIsKeptAsideNotOverwritten) {
  SettingsFolder folder;
  folder.write("{not json");
  HostSettingsStore store(folder.path());
  EXPECT_FALSE(store.boolean(HostSettingsStore::kLowPowerModeKey));
  EXPECT_EQ(folder.read(), "{not json");  // reading alone changes nothing
  // The first write moves the damaged text to a numbered sibling and starts a fresh document,
  // which is why the file then holds this one key.
  ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  EXPECT_EQ(folder.read(std::string(HostSettingsStore::kFileName) + ".unreadable-1"), "{not json");
  EXPECT_EQ(folder.read(), R"({"com.quellbrook.host.lowPowerModeEnabled":true})");
}

TEST(HostSettingsStore, TextThatIsNotUTF8IsRefusedAndLaterWritesStillWork) {
  SettingsFolder folder;
  HostSettingsStore store(folder.path());
  ASSERT_TRUE(store.set(HostSettingsStore::kSessionModeKey, "viewOnly"));
  const std::string written = folder.read();
  // The byte 0xFF cannot occur in UTF-8, and the 0xE9 in the key below opens a three-byte sequence
  // that the string ends before completing. So both the value and the key are checked.
  EXPECT_FALSE(store.set(HostSettingsStore::kSessionModeKey, "view\xFFOnly"));
  EXPECT_FALSE(store.set("com.quellbrook.host.caf\xE9", true));
  EXPECT_EQ(store.string(HostSettingsStore::kSessionModeKey), "viewOnly");
  EXPECT_EQ(folder.read(), written);
  // If a refused key or value had stayed in memory, it would spoil this write or show up in the
  // parsed file.
  ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  EXPECT_EQ(nlohmann::json::parse(folder.read()),
            nlohmann::json::parse(R"({"com.quellbrook.host.sessionMode":"viewOnly",
                                     "com.quellbrook.host.lowPowerModeEnabled":true})"));
}

TEST(HostSettingsStore, IntegersAreWholeJSONNumbersWithinInt64) {
  SettingsFolder folder;
  // "above max" is 2^63, one more than int64 holds. 5.0 and 1e3 are whole in value, but the JSON
  // library parses them as floating point, so they are expected to be absent.
  folder.write(R"({"zero": 0, "negative": -5, "max": 9223372036854775807,
                   "min": -9223372036854775808, "above max": 9223372036854775808,
                   "float": 5.5, "integral float": 5.0, "exponent": 1e3, "bool": true,
                   "string": "500", "null": null})");
  HostSettingsStore store(folder.path());
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"zero", 0},
      {"negative", -5},
      {"max", std::numeric_limits<std::int64_t>::max()},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"above max", std::nullopt},
      {"float", std::nullopt},
      {"integral float", std::nullopt},
      {"exponent", std::nullopt},
      {"bool", std::nullopt},
      {"string", std::nullopt},
      {"null", std::nullopt},
      {"absent", std::nullopt},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(store.integer(key), expected);
  }
}

TEST(HostSettingsStore, RemovingAKeyRewritesTheFileWithoutIt) {
  SettingsFolder folder;
  HostSettingsStore store(folder.path());
  ASSERT_TRUE(store.set(HostSettingsStore::kSessionModeKey, "viewOnly"));
  ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  ASSERT_TRUE(store.remove(HostSettingsStore::kSessionModeKey));
  EXPECT_FALSE(store.string(HostSettingsStore::kSessionModeKey));
  EXPECT_EQ(folder.read(), R"({"com.quellbrook.host.lowPowerModeEnabled":true})");
  EXPECT_TRUE(store.remove(HostSettingsStore::kSessionModeKey));  // already gone: nothing to do
  // A second store loads from disk, which shows that the removal kept the other key in the file
  // and not just in the first store's memory.
  EXPECT_EQ(HostSettingsStore(folder.path()).boolean(HostSettingsStore::kLowPowerModeKey), true);
}

}  // namespace
}  // namespace norvane
