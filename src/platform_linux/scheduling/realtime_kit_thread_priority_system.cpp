/*
 * Raises and inspects the scheduling priority of threads, either by direct kernel calls or by
 * asking the RealtimeKit daemon over the system D-Bus, which can grant what the process itself may
 * not. Bus requests share one connection, opened by the first of them, kept until destruction and
 * guarded by the mutex. Error signs differ: the direct setters return a positive errno, the bus
 * methods a negative one, and 0 is success for both.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "platform_linux/scheduling/realtime_run_limit.h"
#include "platform_linux/scheduling/thread_priority.h"

namespace norvane {

namespace {

// D-Bus activation of the daemon takes a moment; a bus that does not answer must not hold up a
// stream's start for sd-bus's default 25 s.
constexpr std::uint64_t kRealtimeKitCallTimeoutMicroseconds = 2'000'000;
constexpr const char* kRealtimeKitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeKitPath = "/org/freedesktop/RealtimeKit1";

class RealtimeKitThreadPrioritySystem final : public ThreadPrioritySystem {
 public:
  ~RealtimeKitThreadPrioritySystem() override {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  // The kernel's thread id, not a pthread_t; it is the number that the calls below and
  // /proc/self/task use.
  int currentThreadID() override { return static_cast<int>(gettid()); }

  int nice(int threadID) override {
    // Per thread on Linux, whatever POSIX says about processes.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(threadID));
  }

  int setNice(int threadID, int nice) override {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadID), nice) == 0 ? 0 : errno;
  }

  // The type string must match the arguments exactly, since sd-bus reads them as varargs: "t" is a
  // 64-bit unsigned, "i" a 32-bit signed and "u" a 32-bit unsigned integer. Hence the casts here
  // and in realtimeKitMakeThreadRealtime().
  int realtimeKitMakeThreadHighPriority(int threadID, int nice) override {
    return callRealtimeKit("MakeThreadHighPriority", "ti", static_cast<std::uint64_t>(threadID),
                           static_cast<std::int32_t>(nice));
  }

  int setRealtime(int threadID, int priority) override {
    const sched_param param{priority};
    // With SCHED_RESET_ON_FORK, threads and processes created by this thread start with normal
    // scheduling instead of inheriting realtime.
    return sched_setscheduler(static_cast<pid_t>(threadID), SCHED_RR | SCHED_RESET_ON_FORK,
                              &param) == 0
               ? 0
               : errno;
  }

  int realtimeKitMakeThreadRealtime(int threadID, int priority) override {
    return callRealtimeKit("MakeThreadRealtime", "tu", static_cast<std::uint64_t>(threadID),
                           static_cast<std::uint32_t>(priority));
  }

  int limitRealtimeRun(std::uint64_t microseconds, bool hardToo) override {
    return RealtimeRunLimit::lower(microseconds, hardToo);
  }

  void unlimitRealtimeRun() override { RealtimeRunLimit::restore(); }

  // On failure microseconds is left untouched.
  int realtimeKitRunLimit(std::uint64_t& microseconds) override {
    std::lock_guard lock(mutex_);
    if (const int opened = openBusLocked(); opened < 0) return opened;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::int64_t value = 0;
    const int result =
        sd_bus_get_property_trivial(bus_, kRealtimeKitName, kRealtimeKitPath, kRealtimeKitName,
                                    "RTTimeUSecMax", &error, 'x', &value);
    sd_bus_error_free(&error);
    if (result < 0) return result;
    // The property is signed. Without the clamp, -1 would turn into 18446744073709551615,
    // practically no limit at all.
    microseconds = static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
    return 0;
  }

  int autogroupNice(int& nice) override {
    // "/autogroup-42 nice 0"
    std::ifstream in("/proc/self/autogroup");
    std::string group, word;
    // For the sample line, group takes "/autogroup-42", word "nice" and the result 0. A file that
    // cannot be opened fails the first extraction and also ends in ENOENT.
    if (!(in >> group >> word >> nice) || word != "nice") return ENOENT;
    return 0;
  }

  // Under autogrouping a thread's own nice value counts only against threads in the same group;
  // this value weighs the whole group against others.
  int setAutogroupNice(int nice) override {
    const int fd = open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const std::string text = std::to_string(nice);
    // errno is saved before close(), which may overwrite it.
    const int error =
        write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : errno;
    close(fd);
    return error;
  }

  // A snapshot: threads may start or end while the folder is read, so an id can be stale by the
  // time it is used. Empty when the folder cannot be opened.
  std::vector<int> threadIDs() override {
    std::vector<int> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') threads.push_back(std::atoi(entry->d_name));
    closedir(dir);
    return threads;
  }

  // Empty when the thread has already ended, because the failed open leaves name as it was.
  std::string threadName(int threadID) override {
    std::ifstream in("/proc/self/task/" + std::to_string(threadID) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }

 private:
  // The caller holds mutex_. A failed open leaves bus_ null, so the next request tries again.
  // Success means only that the bus is connected, not that the daemon answers.
  int openBusLocked() {
    if (bus_) return 0;
    const int opened = sd_bus_open_system(&bus_);
    if (opened < 0) {
      bus_ = nullptr;
      return opened;
    }
    sd_bus_set_method_call_timeout(bus_, kRealtimeKitCallTimeoutMicroseconds);
    return 0;
  }

  // The lock is held for the whole call, so a daemon that does not answer can keep other bus
  // requests waiting up to the 2 s time-out. The reply is not asked for; only success or the
  // negative error comes back.
  template <typename... Args>
  int callRealtimeKit(const char* method, const char* types, Args... args) {
    std::lock_guard lock(mutex_);
    if (const int opened = openBusLocked(); opened < 0) return opened;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result =
        sd_bus_call_method(bus_, kRealtimeKitName, kRealtimeKitPath, kRealtimeKitName, method,
                           &error, nullptr, types, args...);
    sd_bus_error_free(&error);
    return result < 0 ? result : 0;
  }

  std::mutex mutex_;
  sd_bus* bus_ = nullptr;  // opened on the first request; sd-bus objects are not thread-safe
};

}  // namespace

// Each call makes a separate object with its own bus connection.
std::shared_ptr<ThreadPrioritySystem> makeRealtimeKitThreadPrioritySystem() {
  return std::make_shared<RealtimeKitThreadPrioritySystem>();
}

}  // namespace norvane
