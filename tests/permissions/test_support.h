#pragma once

// Shared pieces of the permissions suites: a private scratch folder, the log as lines, and
// running a shell command for the outside tools.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "../support/log_capture.h"
#include "../support/run_command.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "json/bytes.h"
#include "logging/logger.h"

namespace norvane::test {

namespace fs = std::filesystem;
using norvane::LogCapture;

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("norvane-permissions-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline Bytes readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string readText(const fs::path& p) {
  Bytes b = readBytes(p);
  return std::string(b.begin(), b.end());
}
inline void writeBytes(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
inline void writeText(const fs::path& p, const std::string& text) {
  writeBytes(p, Bytes(text.begin(), text.end()));
}

inline unsigned modeOf(const fs::path& p) {
  struct stat info {};
  ::stat(p.c_str(), &info);
  return info.st_mode & 07777;
}
inline ino_t inodeOf(const fs::path& p) {
  struct stat info {};
  ::stat(p.c_str(), &info);
  return info.st_ino;
}

// Output of a shell command (test tooling only; the product never runs a shell).
inline std::string run(const std::string& command) {
  return ::norvane::testing::runCommand(command);
}

// A coroutine's future is completed from another thread after its last step, so allow it a moment.
template <class T>
bool becomesReady(const std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}
template <class T>
bool staysPending(const std::future<T>& f) {
  return f.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
}

}  // namespace norvane::test
