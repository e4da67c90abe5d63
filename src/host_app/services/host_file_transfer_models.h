#pragma once

// What the incoming-transfer manager, the transfer store and the transfer settings share: the
// history the user sees, the approval prompt, the resolved save folder and the settings an offer
// is checked against.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "json/date.h"
#include "json/json.h"
#include "json/uuid.h"

namespace norvane {

enum class HostFileTransferHistoryStatus {
  pending,
  inProgress,
  completed,
  canceled,
  rejected,
  failed
};
NORVANE_STRING_ENUM(HostFileTransferHistoryStatus, pending, inProgress, completed, canceled,
                    rejected, failed)

inline bool isTerminal(HostFileTransferHistoryStatus status) {
  return status != HostFileTransferHistoryStatus::pending &&
         status != HostFileTransferHistoryStatus::inProgress;
}

struct HostFileTransferHistoryItem {
  Uuid id;  // the offer's transfer id
  std::string fileName;
  std::string destinationDescription;
  std::optional<std::filesystem::path> savedFileURL;
  HostFileTransferHistoryStatus status = HostFileTransferHistoryStatus::pending;
  std::int64_t transferredBytes = 0;
  std::int64_t totalBytes = 0;
  Date updatedAt;
  std::optional<std::string> detail;

  bool operator==(const HostFileTransferHistoryItem&) const = default;
};

struct HostIncomingTransferPrompt {
  Uuid id;
  std::string fileName;
  std::int64_t fileSize = 0;
  std::string destinationDescription;

  bool operator==(const HostIncomingTransferPrompt&) const = default;
};

// A resolved save folder. `stopAccessing` says whether the holder must give back access when done
// (always false here: a folder on Linux needs no access grant, but the rule is kept for callers).
struct ScopedDirectoryAccess {
  std::filesystem::path url;
  bool stopAccessing = false;

  bool operator==(const ScopedDirectoryAccess&) const = default;
};

// The settings an offer is checked against, taken at once on the main executor.
struct HostFileTransferSettingsSnapshot {
  bool isEnabled = true;
  std::int64_t maxFileSizeMB = 100;
  bool requireConfirmation = true;
  std::optional<ScopedDirectoryAccess> saveDirectory;
  std::string saveLocationDisplayName;
};

// What the manager needs of the transfer store; every call on the main executor.
class HostFileTransferRecording {
 public:
  virtual ~HostFileTransferRecording() = default;
  // True when the user approves. A request that arrives while one waits answers the earlier one
  // false first.
  virtual asio::awaitable<bool> requestApproval(HostIncomingTransferPrompt prompt) = 0;
  virtual void resolvePrompt(bool approved) = 0;
  virtual void upsert(HostFileTransferHistoryItem item) = 0;
  // Upserts, and ends the active summary when the item's status is terminal.
  virtual void record(HostFileTransferHistoryItem item) = 0;
  virtual void setActiveTransferSummary(std::optional<HostFileTransferHistoryItem> item) = 0;
};

}  // namespace norvane
