#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "platform_linux/scheduling/thread_priority.h"

namespace norvane {

namespace {

// D-Bus activation of the daemon takes a moment; a bus that does not answer must not hold up a
// stream's start for sd-bus's default 25 s.
constexpr std::uint64_t kRealtimeKitCallTimeoutMicroseconds = 2'000'000;

// The soft run limit, put back by the handler below: the kernel raises it by a second at each
// signal, which would leave the next runaway to the hard limit's SIGKILL.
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

class RealtimeKitThreadPrioritySystem final : public ThreadPrioritySystem {
 public:
  ~RealtimeKitThreadPrioritySystem() override {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  int currentThreadID() override { return static_cast<int>(gettid()); }

  int nice(int threadID) override {
    // Per thread on Linux, whatever POSIX says about processes.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(threadID));
  }

  int setNice(int threadID, int nice) override {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadID), nice) == 0 ? 0 : errno;
  }

  int realtimeKitMakeThreadHighPriority(int threadID, int nice) override {
    return callRealtimeKit("MakeThreadHighPriority", "ti", static_cast<std::uint64_t>(threadID),
                           static_cast<std::int32_t>(nice));
  }

  int setRealtime(int threadID, int priority) override {
    const sched_param param{priority};
    return sched_setscheduler(static_cast<pid_t>(threadID), SCHED_RR | SCHED_RESET_ON_FORK,
                              &param) == 0
               ? 0
               : errno;
  }

  int realtimeKitMakeThreadRealtime(int threadID, int priority) override {
    return callRealtimeKit("MakeThreadRealtime", "tu", static_cast<std::uint64_t>(threadID),
                           static_cast<std::uint32_t>(priority));
  }

  int limitRealtimeRun(std::uint64_t microseconds) override {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return errno;
    // A lower limit already set stays: an unprivileged process cannot raise its hard limit.
    const rlim_t hard = std::min<rlim_t>(microseconds, limit.rlim_max);
    const rlim_t soft = hard / 4 * 3;
    struct sigaction demote {};
    demote.sa_handler = demoteRunawayThread;
    demote.sa_flags = SA_RESTART;
    sigemptyset(&demote.sa_mask);
    if (sigaction(SIGXCPU, &demote, nullptr) != 0) return errno;
    softRunLimit = soft;
    limit.rlim_cur = soft;
    limit.rlim_max = hard;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0 ? 0 : errno;
  }

  int autogroupNice(int& nice) override {
    // "/autogroup-42 nice 0"
    std::ifstream in("/proc/self/autogroup");
    std::string group, word;
    if (!(in >> group >> word >> nice) || word != "nice") return ENOENT;
    return 0;
  }

  int setAutogroupNice(int nice) override {
    const int fd = open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const std::string text = std::to_string(nice);
    const int error =
        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : errno;
    close(fd);
    return error;
  }

  std::vector<int> threadIDs() override {
    std::vector<int> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') threads.push_back(std::atoi(entry->d_name));
    closedir(dir);
    return threads;
  }

  std::string threadName(int threadID) override {
    std::ifstream in("/proc/self/task/" + std::to_string(threadID) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }

 private:
  template <typename... Args>
  int callRealtimeKit(const char* method, const char* types, Args... args) {
    std::lock_guard lock(mutex_);
    if (!bus_) {
      const int opened = sd_bus_open_system(&bus_);
      if (opened < 0) {
        bus_ = nullptr;
        return opened;
      }
      sd_bus_set_method_call_timeout(bus_, kRealtimeKitCallTimeoutMicroseconds);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result =
        sd_bus_call_method(bus_, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                           "org.freedesktop.RealtimeKit1", method, &error, nullptr, types, args...);
    sd_bus_error_free(&error);
    return result < 0 ? result : 0;
  }

  std::mutex mutex_;
  sd_bus* bus_ = nullptr;  // opened on the first request; sd-bus objects are not thread-safe
};

}  // namespace

std::shared_ptr<ThreadPrioritySystem> makeRealtimeKitThreadPrioritySystem() {
  return std::make_shared<RealtimeKitThreadPrioritySystem>();
}

}  // namespace norvane
