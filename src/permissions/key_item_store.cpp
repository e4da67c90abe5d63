/*
 * Keeps each key item as a file of its own, named after its tag, and turns file errors into item
 * statuses. Adding only creates and updating only replaces, so a caller that wants either adds
 * first and updates on a duplicate. Without a directory, reads find nothing and changes report
 * failure.
 */
#include "permissions/key_item_store.h"

#include <unistd.h>

#include <cerrno>

#include "shared_utilities/private_files.h"

namespace norvane {

namespace {
// A key item is 97 bytes; anything much larger is not ours and is not read whole.
constexpr std::size_t kMaxItemSize = 4096;
}  // namespace

std::optional<std::filesystem::path> FileKeyItemStore::itemPath(const std::string& tag) const {
  if (!directory_) return std::nullopt;
  // The longer suffix keeps the item apart from the "<tag>.key" file that the identity service may
  // keep in the same folder.
  return *directory_ / (tag + ".fallback.key");
}

std::optional<Bytes> FileKeyItemStore::copyMatching(const std::string& tag) {
  auto path = itemPath(tag);
  if (!path) return std::nullopt;
  auto read = private_files::readFile(*path, kMaxItemSize);
  // A missing item and an unreadable one look the same to the caller.
  if (read.status != private_files::ReadResult::Status::ok) return std::nullopt;
  return std::move(read.bytes);
}

KeyItemStatus FileKeyItemStore::add(const std::string& tag, std::span<const std::uint8_t> value) {
  auto path = itemPath(tag);
  if (!path || private_files::ensurePrivateDirectory(*directory_)) return KeyItemStatus::failure;
  auto error = private_files::createAtomically(*path, value);
  if (!error) return KeyItemStatus::success;
  return error == std::errc::file_exists ? KeyItemStatus::duplicateItem : KeyItemStatus::failure;
}

KeyItemStatus FileKeyItemStore::update(const std::string& tag,
                                       std::span<const std::uint8_t> value) {
  auto path = itemPath(tag);
  if (!path) return KeyItemStatus::failure;
  // Without this check the write below could create an item that was never added.
  if (::access(path->c_str(), F_OK) != 0)
    return errno == ENOENT ? KeyItemStatus::itemNotFound : KeyItemStatus::failure;
  // A result that tests true is an error, hence failure comes first.
  return private_files::writeAtomically(*path, value) ? KeyItemStatus::failure
                                                      : KeyItemStatus::success;
}

KeyItemStatus FileKeyItemStore::remove(const std::string& tag) {
  auto path = itemPath(tag);
  if (!path) return KeyItemStatus::failure;
  if (::unlink(path->c_str()) == 0) return KeyItemStatus::success;
  return errno == ENOENT ? KeyItemStatus::itemNotFound : KeyItemStatus::failure;
}

}  // namespace norvane
