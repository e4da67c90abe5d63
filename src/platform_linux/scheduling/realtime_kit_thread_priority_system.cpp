#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform_linux/scheduling/thread_priority.h"

namespace norvane {

namespace {

// D-Bus activation of the daemon takes a moment; a bus that does not answer must not hold up a
// stream's start for sd-bus's default 25 s.
constexpr std::uint64_t kRealtimeKitCallTimeoutMicroseconds = 2'000'000;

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
    const int result = sd_bus_call_method(
        bus_, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
        "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority", &error, nullptr, "ti",
        static_cast<std::uint64_t>(threadID), static_cast<std::int32_t>(nice));
    sd_bus_error_free(&error);
    return result < 0 ? result : 0;
  }

 private:
  std::mutex mutex_;
  sd_bus* bus_ = nullptr;  // opened on the first request; sd-bus objects are not thread-safe
};

}  // namespace

std::shared_ptr<ThreadPrioritySystem> makeRealtimeKitThreadPrioritySystem() {
  return std::make_shared<RealtimeKitThreadPrioritySystem>();
}

}  // namespace norvane
