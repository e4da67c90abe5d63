#pragma once

// A benchmark's own time limit: its run time and a guard for what may be slow on a busy machine
// (a server's start, a first frame). Past it the benchmark says what it was doing and ends at
// once, and the children tied to it (servers, clients, busy loops) end with it: a run that hangs
// never outlives the time it was given, whoever waits for it.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace norvane::bench {

class RunGuard {
 public:
  RunGuard(std::string program, std::chrono::seconds limit)
      : program_(std::move(program)), limit_(limit) {
    watcher_ = std::thread([this] { watch(); });
  }
  ~RunGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // What the benchmark does now, for the message should the limit pass.
  void stage(std::string what) {
    std::lock_guard lock(mutex_);
    stage_ = std::move(what);
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, limit_, [this] { return done_; })) return;
    std::fprintf(stderr, "%s: still running %lld s after its start (%s): giving up\n",
                 program_.c_str(), static_cast<long long>(limit_.count()), stage_.c_str());
    std::fflush(stderr);
    // Not exit(): the threads that hang may hold what its destructors would wait for.
    _exit(3);
  }

  std::string program_;
  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::string stage_ = "starting";
  std::thread watcher_;
};

}  // namespace norvane::bench
