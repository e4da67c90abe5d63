/*
 * Keeps the settings as one JSON object in memory and mirrors it to a file. The constructor picks
 * the path and loads once; after that the getters read only memory. A change is made on a copy,
 * turned into text, swapped into values_ and then written out as a whole. One mutex covers both
 * memory and file writing, so changes from several threads reach the file one after another.
 */
#include "host_app/services/host_settings_store.h"

#include <cstdlib>
#include <limits>

#include "json/json.h"
#include "shared_utilities/private_files.h"

namespace norvane {

std::optional<std::filesystem::path> HostSettingsStore::defaultDirectory() {
  std::filesystem::path base;
  // Only an absolute path counts: an empty value or "conf" is passed over and HOME is tried under
  // the same rule.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / private_files::kApplicationFolderName;
}

HostSettingsStore::HostSettingsStore(std::optional<std::filesystem::path> directory) {
  if (!directory) directory = defaultDirectory();
  if (directory) file_ = *directory / kFileName;
  // Runs without the mutex, as no other thread can have the object during construction.
  load();
}

void HostSettingsStore::load() {
  if (!file_) return;
  const auto read = private_files::readFile(*file_, kMaxFileSize);
  // A missing file is the normal first start: values_ stays an empty object and the flag stays
  // false, so the first write simply creates the file.
  if (read.status == private_files::ReadResult::Status::missing) return;
  if (read.status == private_files::ReadResult::Status::ok && read.bytes.size() <= kMaxFileSize) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object. Valid JSON of another kind, such as [1], is treated as unreadable too.
    const auto parsed = nlohmann::json::parse(read.bytes.begin(), read.bytes.end(), nullptr, false);
    if (parsed.is_object()) {
      values_ = parsed;
      return;
    }
  }
  unreadableFileInPlace_ = true;
  logger_.error("Settings file %s cannot be read; using defaults", file_->c_str());
}

std::optional<std::string> HostSettingsStore::string(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> HostSettingsStore::boolean(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> HostSettingsStore::integer(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // Has to come before the is_number_integer test, which is true for unsigned values as well.
  // 9223372036854775807 is returned, while 9223372036854775808 would wrap to a negative number in
  // the cast and gives none.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (!it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

bool HostSettingsStore::set(const std::string& key, const nlohmann::json& value) {
  std::lock_guard lock(mutex_);
  nlohmann::json updated = values_;
  updated[key] = value;
  return storeLocked(std::move(updated));
}

bool HostSettingsStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!values_.contains(key)) return true;
  nlohmann::json updated = values_;
  updated.erase(key);
  return storeLocked(std::move(updated));
}

bool HostSettingsStore::storeLocked(nlohmann::json updated) {
  // Text the writer refuses is not kept either: in memory it would fail every later write.
  std::string text;
  try {
    text = json::writeCompact(updated);
  } catch (const json::EncodingError& e) {
    logger_.error("Setting not stored: %s", e.what());
    return false;
  }
  // Memory changes before the file does. After a failed write the getters return the new value,
  // and the next successful write carries it along, since the whole object is written each time.
  values_ = std::move(updated);
  return writeLocked(text);
}

bool HostSettingsStore::writeLocked(const std::string& text) {
  if (!file_) return false;
  if (private_files::ensurePrivateDirectory(file_->parent_path())) return false;
  // The move must succeed before anything is written, or the old content would be overwritten. On
  // failure the flag stays set and the next change tries again.
  if (unreadableFileInPlace_) {
    std::filesystem::path movedTo;
    const auto candidate = [&](int attempt) {
      // Attempt 1 gives "settings.json.unreadable-1".
      return std::filesystem::path(file_->string() + ".unreadable-" + std::to_string(attempt));
    };
    if (private_files::moveAside(*file_, candidate, movedTo)) return false;
    logger_.error("Unreadable settings file kept as %s", movedTo.c_str());
    unreadableFileInPlace_ = false;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  return !private_files::writeAtomically(*file_, bytes);
}

}  // namespace norvane
