#pragma once

// A file writer for the incoming-transfer seam whose first write waits until the test lets it
// through, as a stalled USB stick or dirty-page throttling holds a write; later writes pass at
// once. Thread-safe: the write runs on the host's file thread, the test waits and releases.

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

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
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      done += static_cast<std::size_t>(n);
    }
    return 0;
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
