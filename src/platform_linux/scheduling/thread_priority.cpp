#include "platform_linux/scheduling/thread_priority.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace norvane {

namespace {
// What sd-bus reports when there is no system bus, no RealtimeKit on it, or one that does not
// answer. A refusal (AccessDenied, -EACCES) may pass: RealtimeKit limits requests per burst.
bool meansAbsent(int error) {
  return error == -ENOENT || error == -ECONNREFUSED || error == -EHOSTUNREACH ||
         error == -ETIMEDOUT;
}
}  // namespace

ThreadPriority::ThreadPriority(std::shared_ptr<ThreadPrioritySystem> system)
    : system_(std::move(system)) {}

ThreadPriority::~ThreadPriority() {
  // The whole session (the terminal the host was started from, and all it starts later) would
  // otherwise keep the raised value after the host has gone.
  int current = 0;
  if (autogroupFound_ && system_->autogroupNice(current) == 0 && current == kMediaNice)
    system_->setAutogroupNice(*autogroupFound_);
}

ThreadPriority& ThreadPriority::shared() {
  static ThreadPriority priority(makeRealtimeKitThreadPrioritySystem());
  return priority;
}

ThreadPriority::Outcome ThreadPriority::raiseCurrentThread() {
  raiseAutogroupOnce();
  return raiseNice(system_->currentThreadID());
}

ThreadPriority::Outcome ThreadPriority::makeCurrentThreadRealtime() {
  return makeRealtime(system_->currentThreadID());
}

ThreadPriority::Outcome ThreadPriority::raiseNice(int thread) {
  if (system_->nice(thread) <= kMediaNice) return Outcome::raised;
  const int direct = system_->setNice(thread, kMediaNice);
  if (direct == 0) {
    logOnce(Means::threadNice, Outcome::raised, 0);
    return Outcome::raised;
  }
  bool absent;
  {
    std::lock_guard lock(mutex_);
    absent = realtimeKitAbsent_;
  }
  if (absent) return Outcome::unchanged;
  const int granted = system_->realtimeKitMakeThreadHighPriority(thread, kMediaNice);
  if (granted == 0) {
    logOnce(Means::threadNice, Outcome::raisedByRealtimeKit, 0);
    return Outcome::raisedByRealtimeKit;
  }
  if (meansAbsent(granted)) {
    std::lock_guard lock(mutex_);
    realtimeKitAbsent_ = true;
  }
  logOnce(Means::threadNice, Outcome::unchanged, -granted);
  return Outcome::unchanged;
}

ThreadPriority::Outcome ThreadPriority::makeRealtime(int thread) {
  std::lock_guard serial(realtimeMutex_);
  {
    std::lock_guard lock(mutex_);
    if (realtimeRefused_) return Outcome::unchanged;
  }
  // The soft limit comes first: it is what bounds a runaway thread whichever way the class is
  // obtained, and the process can put it back if none is.
  if (runLimit_ == RunLimit::none) {
    const int limited = system_->limitRealtimeRun(kRealtimeRunLimitMicroseconds, false);
    if (limited != 0) {
      std::lock_guard lock(mutex_);
      realtimeRefused_ = true;
      logger_.info("Media threads stay out of the real-time class: RLIMIT_RTTIME: %s",
                   std::strerror(limited));
      return Outcome::unchanged;
    }
    runLimit_ = RunLimit::soft;
  }
  if (system_->setRealtime(thread, kMediaRealtimePriority) == 0) {
    realtimeGranted_ = true;
    logOnce(Means::realtime, Outcome::raised, 0);
    return Outcome::raised;
  }
  const int granted = askRealtimeKit(thread);
  if (granted == 0) {
    realtimeGranted_ = true;
    logOnce(Means::realtime, Outcome::raisedByRealtimeKit, 0);
    return Outcome::raisedByRealtimeKit;
  }
  if (meansAbsent(granted)) {
    // Nothing will grant it later either: the next threads do not ask.
    std::lock_guard lock(mutex_);
    realtimeKitAbsent_ = true;
    realtimeRefused_ = true;
  }
  // No thread in the class: the process and its children keep the limit it was given.
  if (!realtimeGranted_ && runLimit_ == RunLimit::soft) {
    system_->unlimitRealtimeRun();
    runLimit_ = RunLimit::none;
  }
  logOnce(Means::realtime, Outcome::unchanged, -granted);
  return Outcome::unchanged;
}

int ThreadPriority::askRealtimeKit(int thread) {
  {
    std::lock_guard lock(mutex_);
    if (realtimeKitAbsent_) return -EHOSTUNREACH;
  }
  if (runLimit_ != RunLimit::hard) {
    // RealtimeKit grants the class only to a process whose hard limit is within its maximum, and
    // an unprivileged process cannot raise that limit again: it is lowered only once RealtimeKit
    // has answered.
    std::uint64_t maximum = kRealtimeRunLimitMicroseconds;
    const int probed = system_->realtimeKitRunLimit(maximum);
    if (meansAbsent(probed)) return probed;
    if (probed != 0 || maximum == 0) maximum = kRealtimeRunLimitMicroseconds;
    const int limited =
        system_->limitRealtimeRun(std::min(kRealtimeRunLimitMicroseconds, maximum), true);
    if (limited != 0) return -limited;
    runLimit_ = RunLimit::hard;
  }
  return system_->realtimeKitMakeThreadRealtime(thread, kMediaRealtimePriority);
}

void ThreadPriority::raiseAutogroupOnce() {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(autogroupTried_, true)) return;
  }
  int current = 0;
  if (system_->autogroupNice(current) != 0 || current <= kMediaNice) return;
  const int error = system_->setAutogroupNice(kMediaNice);
  if (error == 0) {
    std::lock_guard lock(mutex_);
    autogroupFound_ = current;
  }
  logOnce(Means::autogroupNice, error == 0 ? Outcome::raised : Outcome::unchanged, error);
}

void ThreadPriority::logOnce(Means means, Outcome outcome, int error) {
  {
    std::lock_guard lock(mutex_);
    if (!logged_.insert(means).second) return;
  }
  switch (means) {
    case Means::threadNice:
      if (outcome == Outcome::raised)
        logger_.info("Media threads run at nice %d", kMediaNice);
      else if (outcome == Outcome::raisedByRealtimeKit)
        logger_.info("Media threads run at nice %d, granted by RealtimeKit", kMediaNice);
      else
        logger_.info(
            "Media threads keep the default priority: a lower nice value needs "
            "RLIMIT_NICE or RealtimeKit (RealtimeKit: %s)",
            std::strerror(error));
      break;
    case Means::autogroupNice:
      if (outcome == Outcome::raised)
        logger_.info("The host's session (autogroup) runs at nice %d", kMediaNice);
      else
        logger_.info(
            "The host's session (autogroup) keeps its nice value: a lower one needs "
            "RLIMIT_NICE (%s)",
            std::strerror(error));
      break;
    case Means::realtime:
      if (outcome == Outcome::raised)
        logger_.info("Media threads run in the real-time class (round robin, priority %d)",
                     kMediaRealtimePriority);
      else if (outcome == Outcome::raisedByRealtimeKit)
        logger_.info(
            "Media threads run in the real-time class (round robin, priority %d), granted by "
            "RealtimeKit",
            kMediaRealtimePriority);
      else
        logger_.info(
            "Media threads stay out of the real-time class: it needs RLIMIT_RTPRIO or "
            "RealtimeKit (RealtimeKit: %s)",
            std::strerror(error));
      break;
  }
}

ThreadPriority::Scope::Scope(ThreadPriority& priority, bool realtime)
    : priority_(priority),
      threadID_(priority.system_->currentThreadID()),
      previousNice_(priority.system_->nice(threadID_)),
      raised_(previousNice_ > kMediaNice &&
              priority.raiseCurrentThread() != ThreadPriority::Outcome::unchanged),
      realtime_(realtime) {
  if (realtime_) {
    const auto threads = priority_.system_->threadIDs();
    threadsBefore_.insert(threads.begin(), threads.end());
  }
}

ThreadPriority::Scope::~Scope() {
  if (raised_) priority_.system_->setNice(threadID_, previousNice_);
  if (!realtime_) return;
  // A thread takes its creator's name; one another thread started meanwhile does not have it.
  const std::string name = priority_.system_->threadName(threadID_);
  for (const int thread : priority_.system_->threadIDs()) {
    if (threadsBefore_.count(thread) || priority_.system_->threadName(thread) != name) continue;
    // In the real-time class a nice value does not count: asking for it too would only spend
    // RealtimeKit's allowance of requests (25 every 20 s, for every program of the desktop).
    if (priority_.makeRealtime(thread) == Outcome::unchanged) priority_.raiseNice(thread);
  }
}

}  // namespace norvane
