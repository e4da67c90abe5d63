#include "platform_linux/scheduling/thread_priority.h"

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

ThreadPriority& ThreadPriority::shared() {
  static ThreadPriority priority(makeRealtimeKitThreadPrioritySystem());
  return priority;
}

ThreadPriority::Outcome ThreadPriority::raiseCurrentThread() {
  const int thread = system_->currentThreadID();
  if (system_->nice(thread) <= kMediaNice) return Outcome::raised;
  const int direct = system_->setNice(thread, kMediaNice);
  if (direct == 0) {
    logOnce(Outcome::raised, 0);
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
    logOnce(Outcome::raisedByRealtimeKit, 0);
    return Outcome::raisedByRealtimeKit;
  }
  if (meansAbsent(granted)) {
    std::lock_guard lock(mutex_);
    realtimeKitAbsent_ = true;
  }
  logOnce(Outcome::unchanged, -granted);
  return Outcome::unchanged;
}

void ThreadPriority::logOnce(Outcome outcome, int error) {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(logged_, true)) return;
  }
  switch (outcome) {
    case Outcome::raised:
      logger_.info("Media threads run at nice %d", kMediaNice);
      break;
    case Outcome::raisedByRealtimeKit:
      logger_.info("Media threads run at nice %d, granted by RealtimeKit", kMediaNice);
      break;
    case Outcome::unchanged:
      logger_.info(
          "Media threads keep the default priority: a lower nice value needs "
          "RLIMIT_NICE or RealtimeKit (RealtimeKit: %s)",
          std::strerror(error));
      break;
  }
}

ThreadPriority::Scope::Scope(ThreadPriority& priority)
    : priority_(priority),
      threadID_(priority.system_->currentThreadID()),
      previousNice_(priority.system_->nice(threadID_)),
      raised_(previousNice_ > kMediaNice &&
              priority.raiseCurrentThread() != ThreadPriority::Outcome::unchanged) {}

ThreadPriority::Scope::~Scope() {
  if (raised_) priority_.system_->setNice(threadID_, previousNice_);
}

}  // namespace norvane
