/*
 * Keeps the status snapshot and the pending action as files in one folder that two programs use.
 * Each operation gets its path from fileURL, which also makes sure the folder exists, and gives up
 * quietly when there is none. Writes go through writeAtomically. Taking an action is a small
 * protocol: rename it to a name private to this process, read it, then either delete it or hand it
 * to returnClaimedAction, which puts it back unless a newer one has arrived.
 */
#include "host_widget_shared/host_widget_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_widget_shared/host_widget_constants.h"
#include "shared_utilities/private_files.h"

namespace norvane {

namespace fs = std::filesystem;

// A folder passed in is used as it is, without the "Orlendo" subfolder. If there is no data folder
// either, folder_ stays empty and fileURL gives none from then on.
HostWidgetStore::HostWidgetStore(std::optional<fs::path> folder) : folder_(std::move(folder)) {
  if (!folder_) {
    if (auto base = private_files::userDataDirectory())
      folder_ = *base / HostWidgetConstants::folderName;
  }
}

std::optional<fs::path> HostWidgetStore::fileURL(std::string_view name) const {
  if (!folder_) return std::nullopt;
  // Done on each call, so a folder deleted while the program runs is created again by the next
  // operation.
  if (auto error = private_files::ensurePrivateDirectory(*folder_)) {
    logger_.debug("Could not create the widget folder %s: %s", folder_->c_str(),
                  error.message().c_str());
  }
  return *folder_ / name;
}

void HostWidgetStore::save(const HostWidgetSnapshot& snapshot) const {
  auto path = fileURL(HostWidgetConstants::snapshotFileName);
  if (!path) return;
  Bytes bytes;
  try {
    // Encoding finishes before the file is touched, so a snapshot that cannot be encoded leaves
    // the earlier one in place.
    bytes = snapshot.encode();
  } catch (const json::EncodingError& failure) {
    // The path only: the description may quote a client's text.
    logger_.warning("Widget snapshot not written: cannot encode %s", failure.codingPath().c_str());
    return;
  }
  if (auto error = private_files::writeAtomically(*path, bytes)) {
    logger_.warning("Could not write %s: %s", path->c_str(), error.message().c_str());
  }
}

std::optional<HostWidgetSnapshot> HostWidgetStore::loadSnapshot() const {
  auto path = fileURL(HostWidgetConstants::snapshotFileName);
  if (!path) return std::nullopt;
  auto read = private_files::readFile(*path, kMaxSnapshotSize);
  if (read.status != private_files::ReadResult::Status::ok || read.bytes.size() > kMaxSnapshotSize)
    return std::nullopt;
  return HostWidgetSnapshot::decode(read.bytes);
}

void HostWidgetStore::setPendingAction(HostWidgetAction action) const {
  auto path = fileURL(HostWidgetConstants::pendingActionFileName);
  if (!path) return;
  std::string_view text = rawValue(action);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto error = private_files::writeAtomically(*path, bytes)) {
    logger_.warning("Could not write %s: %s", path->c_str(), error.message().c_str());
  }
}

// Process 1234 claims under ".host.widget.pendingAction.json.claimed-1234", so two processes do
// not overwrite each other's claim. consumePendingAction and returnClaimedAction must both use
// this name.
std::string HostWidgetStore::claimedFileName() {
  return "." + std::string(HostWidgetConstants::pendingActionFileName) + ".claimed-" +
         std::to_string(::getpid());
}

std::optional<HostWidgetAction> HostWidgetStore::consumePendingAction() const {
  auto pending = fileURL(HostWidgetConstants::pendingActionFileName);
  if (!pending) return std::nullopt;
  // Claimed before it is read: a writer that replaces the file meanwhile creates a new one,
  // which the next call sees, instead of being deleted unread.
  const fs::path claimed = pending->parent_path() / claimedFileName();
  // The rename is atomic, so when two processes compete for one file, one gets it and the other
  // sees ENOENT. ENOENT is also the ordinary case of no pending action, which is why it is not
  // logged.
  if (::rename(pending->c_str(), claimed.c_str()) != 0) {
    if (errno != ENOENT) {
      logger_.debug("Could not claim %s: %s", pending->c_str(), std::strerror(errno));
    }
    return std::nullopt;
  }
  auto read = private_files::readFile(claimed, kMaxPendingActionSize);
  if (read.status == private_files::ReadResult::Status::ok) {
    // Exact match against the ASCII raw values: no trimming, and bytes that are not UTF-8
    // match nothing.
    std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
    if (auto action = fromRawValue<HostWidgetAction>(text)) {
      // The action is returned even if this fails: the pending name is already free, so the next
      // call does not find the action there again, and a later claim replaces the leftover.
      if (::unlink(claimed.c_str()) != 0) {
        logger_.warning("Could not remove %s: %s", claimed.c_str(), std::strerror(errno));
      }
      return action;
    }
    logger_.debug("Pending widget action not recognised; left in place");
  } else if (read.status == private_files::ReadResult::Status::failed) {
    logger_.debug("Could not read the pending widget action: %s", read.description.c_str());
  }
  // Reached after a read that did not succeed as well as after unknown content, so a claimed file
  // does not stay hidden under the private name.
  returnClaimedAction();
  return std::nullopt;
}

void HostWidgetStore::returnClaimedAction() const {
  auto pending = fileURL(HostWidgetConstants::pendingActionFileName);
  if (!pending) return;
  const fs::path claimed = pending->parent_path() / claimedFileName();
  auto error = private_files::renameWithoutReplacing(claimed, *pending);
  if (!error) return;
  if (error == std::errc::file_exists) {
    // A newer action was written while this one was claimed: it wins.
    ::unlink(claimed.c_str());
    return;
  }
  // A missing claimed file means there is nothing to put back, so it is not worth a warning.
  if (error != std::errc::no_such_file_or_directory) {
    logger_.warning("Could not put back %s: %s", pending->c_str(), error.message().c_str());
  }
}

}  // namespace norvane
