#pragma once

// The fallback store behind the signing identity: one item of value bytes addressed by a tag, with
// the four item operations the identity relies on (copy, add, update, delete).

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "json/bytes.h"

namespace norvane {

enum class KeyItemStatus { success, duplicateItem, itemNotFound, failure };

class KeyItemStore {
 public:
  virtual ~KeyItemStore() = default;
  // The item's value bytes, or none when there is no item or it cannot be read.
  virtual std::optional<Bytes> copyMatching(const std::string& tag) = 0;
  // duplicateItem when an item with the tag already exists; it is then left unchanged.
  virtual KeyItemStatus add(const std::string& tag, std::span<const std::uint8_t> value) = 0;
  // itemNotFound when there is no item to replace.
  virtual KeyItemStatus update(const std::string& tag, std::span<const std::uint8_t> value) = 0;
  virtual KeyItemStatus remove(const std::string& tag) = 0;
};

// Items as files "<tag>.fallback.key" (0600) in the same private folder as the key file.
class FileKeyItemStore final : public KeyItemStore {
 public:
  // No folder: every operation fails (there is no private place to keep the item).
  explicit FileKeyItemStore(std::optional<std::filesystem::path> directory)
      : directory_(std::move(directory)) {}

  std::optional<Bytes> copyMatching(const std::string& tag) override;
  KeyItemStatus add(const std::string& tag, std::span<const std::uint8_t> value) override;
  KeyItemStatus update(const std::string& tag, std::span<const std::uint8_t> value) override;
  KeyItemStatus remove(const std::string& tag) override;

  std::optional<std::filesystem::path> itemPath(const std::string& tag) const;

 private:
  std::optional<std::filesystem::path> directory_;
};

}  // namespace norvane
