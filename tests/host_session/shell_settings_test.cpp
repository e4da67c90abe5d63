// The stored settings and the advertisement the headless host publishes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_app/shell/host_advertising_controller.h"
#include "host_app/shell/host_settings_store.h"

namespace norvane {
namespace {

class SettingsFolder {
 public:
  SettingsFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("norvane-settings-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
  }
  ~SettingsFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& text) {
    std::filesystem::create_directories(path_);
    std::ofstream(path_ / HostSettingsStore::kFileName) << text;
  }
  std::string read(const std::string& name = HostSettingsStore::kFileName) const {
    std::ifstream in(path_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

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
    ASSERT_TRUE(store.set(HostSettingsStore::kSessionModeKey, "viewOnly"));
    ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  }
  EXPECT_EQ(mode(folder.path()), 0700u);
  EXPECT_EQ(mode(folder.path() / HostSettingsStore::kFileName), 0600u);
  EXPECT_EQ(nlohmann::json::parse(folder.read()),
            nlohmann::json::parse(R"({"com.quellbrook.host.sessionMode":"viewOnly",
                                     "com.quellbrook.host.lowPowerModeEnabled":true})"));

  folder.write(R"({"com.quellbrook.host.sessionMode": 3, "host.remoteUnlock.enabled": false,
                   "com.quellbrook.host.keepAwakeEnabled": "yes"})");
  HostSettingsStore store(folder.path());
  EXPECT_FALSE(store.string(HostSettingsStore::kSessionModeKey));  // of another type: absent
  EXPECT_EQ(store.boolean(HostSettingsStore::kRemoteUnlockKey), false);
  EXPECT_FALSE(store.boolean(HostSettingsStore::kKeepAwakeKey));
}

TEST(HostSettingsStore, AnUnreadableFileIsKeptAsideNotOverwritten) {
  SettingsFolder folder;
  folder.write("{not json");
  HostSettingsStore store(folder.path());
  EXPECT_FALSE(store.boolean(HostSettingsStore::kLowPowerModeKey));
  EXPECT_EQ(folder.read(), "{not json");  // reading alone changes nothing
  ASSERT_TRUE(store.set(HostSettingsStore::kLowPowerModeKey, true));
  EXPECT_EQ(folder.read(std::string(HostSettingsStore::kFileName) + ".unreadable-1"), "{not json");
  EXPECT_EQ(folder.read(), R"({"com.quellbrook.host.lowPowerModeEnabled":true})");
}

TEST(HostAdvertisingController, MetadataOffersTLSOnlyForAProperFingerprint) {
  HostIdentity identity{Uuid::random(),       "Studio",   "Mac", "Linux 6", "0.1",
                        std::string(64, 'c'), Date::now()};
  const auto proper = HostAdvertisingController::metadata(
      identity, HostAvailabilityState::available, "aa:bb:cc:dd:ee:ff");
  const auto txt = proper.txtRecord();
  const auto text = [&](const char* key) {
    const auto& bytes = txt.at(key);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(text("port"), "9471");
  EXPECT_EQ(text("stlsp"), "9473");
  EXPECT_EQ(text("fp"), identity.publicKeyFingerprint);
  EXPECT_EQ(text("mac"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(HostAdvertisementMetadata::fromTXTRecord(txt), proper);

  for (const std::string& fingerprint :
       {std::string(64, 'C'), std::string(63, 'c'), std::string()}) {
    identity.publicKeyFingerprint = fingerprint;
    const auto m = HostAdvertisingController::metadata(identity, HostAvailabilityState::available,
                                                       std::nullopt);
    EXPECT_FALSE(m.secureTLSPort) << fingerprint;
    EXPECT_FALSE(m.txtRecord().count("stlsp")) << fingerprint;
  }
}

}  // namespace
}  // namespace norvane
