#pragma once

#include <memory>
#include <mutex>

#include "logging/logger.h"

namespace norvane {

// The calls ThreadPriority makes, behind an interface so that tests stand in for the kernel and
// the system bus.
class ThreadPrioritySystem {
 public:
  virtual ~ThreadPrioritySystem() = default;
  virtual int currentThreadID() = 0;
  virtual int nice(int threadID) = 0;
  // 0, or setpriority's errno (EACCES or EPERM when the raise is not permitted).
  virtual int setNice(int threadID, int nice) = 0;
  // RealtimeKit's MakeThreadHighPriority: 0, or a negative errno (no bus, no daemon, refused).
  virtual int realtimeKitMakeThreadHighPriority(int threadID, int nice) = 0;
};

// setpriority, and RealtimeKit on the system bus.
std::shared_ptr<ThreadPrioritySystem> makeRealtimeKitThreadPrioritySystem();

// Puts latency-bound media threads (capture, conversion, encoding, decoding) ahead of ordinary
// work, so a busy machine delays frames less. Sets the nice value directly where permitted (root,
// or RLIMIT_NICE), otherwise asks RealtimeKit as sound servers do, otherwise leaves the thread as
// it is. Never realtime scheduling: a runaway encoder must not be able to freeze the desktop. The
// first raise logs what it obtained, once, at info. Thread-safe.
class ThreadPriority {
 public:
  // Above ordinary work, below what sound servers take (RealtimeKit allows down to -15).
  static constexpr int kMediaNice = -10;

  enum class Outcome { raised, raisedByRealtimeKit, unchanged };

  explicit ThreadPriority(std::shared_ptr<ThreadPrioritySystem> system);

  // The process's, over the real system.
  static ThreadPriority& shared();

  // Raises the calling thread; threads it starts afterwards inherit the value.
  Outcome raiseCurrentThread();

  // The calling thread raised for the scope's life (for threads a library starts inside it), and
  // put back afterwards: raising a nice value again is always permitted.
  class Scope {
   public:
    explicit Scope(ThreadPriority& priority);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ThreadPriority& priority_;
    int threadID_;
    int previousNice_;
    bool raised_;
  };

 private:
  void logOnce(Outcome outcome, int error);

  std::shared_ptr<ThreadPrioritySystem> system_;
  std::mutex mutex_;
  bool realtimeKitAbsent_ = false;  // no bus or no daemon: later threads do not ask again
  bool logged_ = false;
  Logger logger_{"com.quellbrook.host", "ThreadPriority"};
};

}  // namespace norvane
