#pragma once

// The two files host and widget share: the status snapshot (written by the host) and the
// pending action (written by the widget, or by the host's URL handler before its bridge runs).
// They live in a private folder (0700) under the user's data folder; every file is written 0600
// and published by one rename, so a reader never sees half a file.

#include <filesystem>
#include <optional>
#include <string_view>

#include "host_widget_shared/host_widget_models.h"
#include "logging/logger.h"

namespace norvane {

// Plain synchronous file operations; none throws and none reports failure to the caller (a
// failure is logged and ends as no effect, or as none). Use from one thread (the host's main
// executor): two stores in one process would share the private claim name.
class HostWidgetStore {
 public:
  // Largest pending-action file read; the longest action name is far shorter.
  static constexpr std::size_t kMaxPendingActionSize = 4096;
  static constexpr std::size_t kMaxSnapshotSize = 64 * 1024;

  // No folder: userDataDirectory() / "Orlendo". Without a data folder every operation is a no-op.
  explicit HostWidgetStore(std::optional<std::filesystem::path> folder = {});

  const std::optional<std::filesystem::path>& folder() const { return folder_; }

  // Creates the folder (0700, narrowing wider bits) and gives folder / name; none without a
  // folder. A failure to create is ignored: the next read or write fails in its turn.
  std::optional<std::filesystem::path> fileURL(std::string_view name) const;

  // Replaces the snapshot file; on failure the previous file stays whole.
  void save(const HostWidgetSnapshot& snapshot) const;
  // None when the file is missing, unreadable, too large or not a valid snapshot.
  std::optional<HostWidgetSnapshot> loadSnapshot() const;

  // Writes the action's raw value (no terminator) as the pending action, replacing any earlier
  // one. Announcing it is the writer's business.
  void setPendingAction(HostWidgetAction action) const;

  // Takes the pending action. The file is first renamed to claimedFileName() so that an action
  // written meanwhile is neither lost nor done twice; a recognised one is then removed. Content
  // that is not exactly one raw value is renamed back without replacing anything (a newer
  // action written meanwhile wins and the claimed one is dropped), so it stays in place and
  // every call reads it again and gives none.
  std::optional<HostWidgetAction> consumePendingAction() const;

  // The private name a pending action is claimed under while it is read; folder watchers tell
  // the store's own renames from a writer's by it.
  static std::string claimedFileName();

  // The step that puts an unrecognised claimed action back under the pending name without
  // replacing a newer one (which wins; the claimed file is then removed). Public so that the
  // race it settles can be set up without timing.
  void returnClaimedAction() const;

 private:
  std::optional<std::filesystem::path> folder_;
  Logger logger_{"com.quellbrook.host", "Widget"};
};

}  // namespace norvane
