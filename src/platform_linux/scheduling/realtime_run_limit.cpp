#include "platform_linux/scheduling/realtime_run_limit.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace norvane {

namespace {

// The soft run limit in force, put back by the handler below: the kernel raises it by a second at
// each signal, which would leave the next runaway to the hard limit's SIGKILL.
std::atomic<rlim_t> softRunLimit{RLIM_INFINITY};

// SIGXCPU at the soft run limit: the real-time thread that ran too long without sleeping goes
// back to the ordinary class instead of taking the host down at the hard limit. Only system
// calls here. A SIGXCPU of RLIMIT_CPU (a thread not in a real-time class) keeps its default
// action.
void demoteRunawayThread(int) {
  const int savedErrno = errno;
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  if (policy == SCHED_RR || policy == SCHED_FIFO) {
    const sched_param ordinary{0};
    sched_setscheduler(0, SCHED_OTHER, &ordinary);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0) {
      limit.rlim_cur = softRunLimit.load();
      setrlimit(RLIMIT_RTTIME, &limit);
    }
  } else {
    signal(SIGXCPU, SIG_DFL);
    raise(SIGXCPU);
  }
  errno = savedErrno;
}

struct State {
  std::mutex mutex;
  bool lowered = false;
  rlimit found{};                   // as the process was given it, before the first lower()
  struct sigaction foundAction {};  // SIGXCPU's, likewise
  rlim_t loweredSoft = RLIM_INFINITY;
  int childScopes = 0;  // ForChildren alive
};

State& state() {
  // Never destroyed: threads may still start children while the process exits.
  static State* const instance = new State;
  return *instance;
}

// The soft limit to be in force under `hard`: the lowered one, or while children start, the one
// the process was given when `hard` still permits it.
rlim_t softInForceLocked(const State& s, rlim_t hard) {
  return s.childScopes > 0 && s.found.rlim_cur <= hard ? s.found.rlim_cur : s.loweredSoft;
}

void applyLocked(const State& s) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
  limit.rlim_cur = softInForceLocked(s, limit.rlim_max);
  if (setrlimit(RLIMIT_RTTIME, &limit) == 0) softRunLimit = limit.rlim_cur;
}

}  // namespace

int RealtimeRunLimit::lower(std::uint64_t microseconds, bool hardToo) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  rlimit current{};
  if (getrlimit(RLIMIT_RTTIME, &current) != 0) return errno;
  const bool first = !s.lowered;
  if (first) {
    struct sigaction demote {};
    demote.sa_handler = demoteRunawayThread;
    demote.sa_flags = SA_RESTART;
    sigemptyset(&demote.sa_mask);
    if (sigaction(SIGXCPU, &demote, &s.foundAction) != 0) return errno;
    s.found = current;
  }
  // A lower limit already set stays: an unprivileged process cannot raise its hard limit.
  const rlim_t run = std::min<rlim_t>(microseconds, current.rlim_max);
  const rlim_t previousSoft = s.loweredSoft;
  s.loweredSoft = run / 4 * 3;
  rlimit target{0, hardToo ? run : current.rlim_max};
  target.rlim_cur = softInForceLocked(s, target.rlim_max);
  if (setrlimit(RLIMIT_RTTIME, &target) != 0) {
    const int error = errno;
    s.loweredSoft = previousSoft;
    if (first) sigaction(SIGXCPU, &s.foundAction, nullptr);
    return error;
  }
  softRunLimit = target.rlim_cur;
  s.lowered = true;
  return 0;
}

void RealtimeRunLimit::restore() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.lowered) return;
  if (setrlimit(RLIMIT_RTTIME, &s.found) != 0) {
    // A hard limit lowered for RealtimeKit stays; the soft one comes back as far as it permits.
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) == 0) {
      current.rlim_cur = std::min(s.found.rlim_cur, current.rlim_max);
      setrlimit(RLIMIT_RTTIME, &current);
    }
  }
  sigaction(SIGXCPU, &s.foundAction, nullptr);
  softRunLimit = RLIM_INFINITY;
  s.loweredSoft = RLIM_INFINITY;
  s.lowered = false;
}

RealtimeRunLimit::ForChildren::ForChildren() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (++s.childScopes == 1 && s.lowered) applyLocked(s);
}

RealtimeRunLimit::ForChildren::~ForChildren() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (--s.childScopes == 0 && s.lowered) applyLocked(s);
}

}  // namespace norvane
