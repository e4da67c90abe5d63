#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "logging/logger.h"

namespace norvane {

// The host's stored preferences: one JSON object in "settings.json" under the user's config
// folder, keyed by the preference names ("com.quellbrook.host.sessionMode", …), rewritten
// atomically on every change. A file that cannot be read is left in place and read as empty;
// it is moved aside, never silently replaced, before the first write.
class HostSettingsStore {
 public:
  static constexpr const char* kFileName = "settings.json";
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  static constexpr const char* kSessionModeKey = "com.quellbrook.host.sessionMode";
  static constexpr const char* kKeepAwakeKey = "com.quellbrook.host.keepAwakeEnabled";
  static constexpr const char* kLowPowerModeKey = "com.quellbrook.host.lowPowerModeEnabled";
  static constexpr const char* kTerminalModeKey = "com.quellbrook.host.terminalModeEnabled";
  static constexpr const char* kRemoteUnlockKey = "host.remoteUnlock.enabled";

  // No folder: defaultDirectory(). Without any folder the store keeps values in memory only.
  explicit HostSettingsStore(std::optional<std::filesystem::path> directory = std::nullopt);

  // $XDG_CONFIG_HOME (else $HOME/.config) / the application folder.
  static std::optional<std::filesystem::path> defaultDirectory();

  // None when absent or of another JSON type.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  // A JSON integer within int64 only: none for a float (5.0 included), a bool or a larger number.
  std::optional<std::int64_t> integer(const std::string& key) const;
  // Stores and writes the file; false when writing failed (the value is kept in memory). A value
  // or key the JSON writer refuses (text that is not UTF-8) is not stored at all: false.
  bool set(const std::string& key, const nlohmann::json& value);
  // Removes the key and writes the file; false when writing failed. An absent key changes
  // nothing and gives true.
  bool remove(const std::string& key);

  const std::optional<std::filesystem::path>& fileURL() const { return file_; }

 private:
  void load();
  // Both with mutex_ held: keeps `updated` when the writer takes it, then writes the file.
  bool storeLocked(nlohmann::json updated);
  bool writeLocked(const std::string& text);

  Logger logger_{"com.quellbrook.host", "Settings"};
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  bool unreadableFileInPlace_ = false;
};

}  // namespace norvane
