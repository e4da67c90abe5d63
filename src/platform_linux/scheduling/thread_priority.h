#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

  // SCHED_RR at `priority` with SCHED_RESET_ON_FORK, as RealtimeKit grants it: 0, or
  // sched_setscheduler's errno (EPERM without RLIMIT_RTPRIO).
  virtual int setRealtime(int threadID, int priority) = 0;
  // RealtimeKit's MakeThreadRealtime: 0, or a negative errno.
  virtual int realtimeKitMakeThreadRealtime(int threadID, int priority) = 0;
  // RLIMIT_RTTIME: how long a real-time thread of the process may run without sleeping. At three
  // quarters of it the thread is put back in the ordinary class (SIGXCPU); at the whole of it,
  // which a demoted thread no longer reaches, the kernel would end the process. Without
  // `hardToo` only the soft limit is lowered, which unlimitRealtimeRun can put back; with it the
  // hard limit too, which an unprivileged process cannot raise again. 0, or the errno of
  // setrlimit or sigaction.
  virtual int limitRealtimeRun(std::uint64_t microseconds, bool hardToo) = 0;
  // Puts back the limit the process had before limitRealtimeRun, as far as it may.
  virtual void unlimitRealtimeRun() = 0;
  // RealtimeKit's RTTimeUSecMax: the highest hard RLIMIT_RTTIME with which it grants the class.
  // 0, or a negative errno (no bus, no daemon).
  virtual int realtimeKitRunLimit(std::uint64_t& microseconds) = 0;

  // The nice value of the process's autogroup (/proc/self/autogroup), which weighs the whole
  // session against other sessions. 0, or the write's errno (EPERM without RLIMIT_NICE; ENOENT
  // where the kernel has no autogroups).
  virtual int autogroupNice(int& nice) = 0;
  virtual int setAutogroupNice(int nice) = 0;

  // The process's threads (/proc/self/task), and a thread's name.
  virtual std::vector<int> threadIDs() = 0;
  virtual std::string threadName(int threadID) = 0;
};

// setpriority, sched_setscheduler, /proc/self, and RealtimeKit on the system bus.
std::shared_ptr<ThreadPrioritySystem> makeRealtimeKitThreadPrioritySystem();

// Puts latency-bound media threads (capture, conversion, encoding, decoding) ahead of ordinary
// work, so a busy machine delays frames less. Three means, each where the system permits it:
// - nice -10 on the thread, set directly (root, or RLIMIT_NICE) or by RealtimeKit. It ranks the
//   thread only against the threads of its own session (autogroup);
// - nice -10 on the process's autogroup, set directly only: against other sessions, each of
//   which otherwise takes an equal share of every CPU whatever its threads' nice values;
// - the real-time round-robin class at a low priority, set directly (RLIMIT_RTPRIO) or by
//   RealtimeKit, which a desktop with a sound server runs: ahead of every ordinary thread of
//   every session. A runaway is bounded by RLIMIT_RTTIME (a thread that runs three quarters of
//   kRealtimeRunLimitMicroseconds without sleeping goes back to the ordinary class; RealtimeKit
//   also demotes every real-time thread when the desktop starves) and by the kernel's 95 % cap
//   on real-time time.
// The process-wide settings are changed only for what is obtained: the run limit's soft value for
// the real-time class, its hard value only for RealtimeKit (which requires it); a process that
// gets no thread into the class keeps the limit it was given. The autogroup's nice value found is
// put back when the object ends (for the shared one, when the process exits).
// What was obtained is logged once per means, at info. Thread-safe.
class ThreadPriority {
 public:
  // Above ordinary work, below what sound servers take (RealtimeKit allows down to -15).
  static constexpr int kMediaNice = -10;
  // The lowest real-time priority: ahead of every ordinary thread, behind sound servers (which
  // ask 5 to 20 and more) and RealtimeKit's own watchdog.
  static constexpr int kMediaRealtimePriority = 1;
  // RealtimeKit's ceiling; a frame's work is a few milliseconds between sleeps.
  static constexpr std::uint64_t kRealtimeRunLimitMicroseconds = 200'000;

  enum class Outcome { raised, raisedByRealtimeKit, unchanged };

  explicit ThreadPriority(std::shared_ptr<ThreadPrioritySystem> system);
  // Puts back the autogroup's nice value it found, unless someone has changed it since.
  ~ThreadPriority();
  ThreadPriority(const ThreadPriority&) = delete;
  ThreadPriority& operator=(const ThreadPriority&) = delete;

  // The process's, over the real system.
  static ThreadPriority& shared();

  // Raises the calling thread's nice value (threads it starts afterwards inherit it) and, the
  // first time, its autogroup's. Returns what the thread's nice value got.
  Outcome raiseCurrentThread();

  // Puts the calling thread in the real-time class. Threads it starts afterwards do not inherit
  // the class (RealtimeKit always resets it, and with it a negative nice value, in new threads):
  // start them in a Scope.
  Outcome makeCurrentThreadRealtime();

  // For threads a library starts inside the scope: the calling thread's nice value is raised
  // for the scope's life, so that they inherit it, and put back afterwards (raising a nice value
  // again is always permitted); with `realtime`, the threads the calling thread started meanwhile
  // (the new ones that carry its name) get the nice value and the real-time class at the end.
  class Scope {
   public:
    explicit Scope(ThreadPriority& priority, bool realtime = false);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ThreadPriority& priority_;
    int threadID_;
    int previousNice_;
    bool raised_;
    bool realtime_;
    std::set<int> threadsBefore_;
  };

 private:
  enum class Means { threadNice, autogroupNice, realtime };

  // How far the run limit is lowered: not, its soft value, or its hard value too.
  enum class RunLimit { none, soft, hard };

  Outcome raiseNice(int threadID);
  Outcome makeRealtime(int threadID);
  // RealtimeKit's answer, once the hard run limit is within what it requires.
  int askRealtimeKit(int threadID);
  void raiseAutogroupOnce();
  void logOnce(Means means, Outcome outcome, int error);

  std::shared_ptr<ThreadPrioritySystem> system_;
  std::mutex mutex_;
  // Held through a real-time request: the run limit must not be put back under a thread that
  // another request is putting in the class.
  std::mutex realtimeMutex_;
  bool realtimeKitAbsent_ = false;  // no bus or no daemon: later threads do not ask again
  RunLimit runLimit_ = RunLimit::none;
  bool realtimeGranted_ = false;  // a thread got the class: the run limit stays
  bool realtimeRefused_ = false;  // neither permitted nor granted: later threads do not ask
  bool autogroupTried_ = false;
  std::optional<int> autogroupFound_;  // set when the autogroup was raised
  std::set<Means> logged_;
  Logger logger_{"com.quellbrook.host", "ThreadPriority"};
};

}  // namespace norvane
