#pragma once

// A file writer for the incoming-transfer seam whose first write waits until the test lets it
// through, as a stalled USB stick or dirty-page throttling holds a write; later writes pass at
// once. Thread-safe: the write runs on the host's file thread, the test waits and releases.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "host_app/services/host_file_transfer_manager.h"

namespace norvane::testing {

class StallingWriter {
 public:
  int write(int fd, std::span<const std::uint8_t> data) {
    {
      std::unique_lock lock(mutex_);
      stalled_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return HostFileTransferManager::writeWhole(fd, data);
  }

  // True once a write is held; false when none came within `limit` (a hang guard).
  bool waitUntilStalled(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return stalled_; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  bool released_ = false;
};

}  // namespace norvane::testing
