#include "host_app/linux/logind_power_manager.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host_app/linux/sd_bus_wait.h"
#include "logging/logger.h"

namespace norvane {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

const Logger& logger() {
  static const Logger instance("com.quellbrook.host", "Power");
  return instance;
}

// logind keeps an inhibitor until every copy of its descriptor is closed.
class InhibitorAssertion final : public PowerAssertion {
 public:
  explicit InhibitorAssertion(int fd) : fd_(fd) {}
  ~InhibitorAssertion() override { close(fd_); }
  InhibitorAssertion(const InhibitorAssertion&) = delete;
  InhibitorAssertion& operator=(const InhibitorAssertion&) = delete;

 private:
  int fd_;
};

// logind's Inhibit(): a descriptor of our own (the reply's copy closes with the message), or -1.
int inhibit(sd_bus* bus, const char* what, const std::string& why, const char* mode) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kService, kPath, kManager, "Inhibit", &error, &reply, "ssss",
                             what, LogindPowerManager::kWho, why.c_str(), mode);
  int fd = -1;
  if (r >= 0) {
    int received = -1;
    r = sd_bus_message_read(reply, "h", &received);
    if (r >= 0) {
      fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) r = -errno;
    }
  }
  if (r < 0) {
    logger().warning("logind did not grant the %s inhibitor (%s): %s", what, mode,
                     error.message ? error.message : std::strerror(-r));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return fd;
}

int recordPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
  int start = 0;
  if (sd_bus_message_read(message, "b", &start) >= 0)
    static_cast<std::vector<bool>*>(userdata)->push_back(start != 0);
  return 0;
}

}  // namespace

struct LogindPowerManager::Shared {
  using Task = std::function<void(BusState*)>;

  std::mutex mutex;
  std::deque<Task> tasks;      // guarded by mutex
  bool ended = false;          // guarded by mutex: the bus thread takes no more tasks
  bool stopRequested = false;  // guarded by mutex
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~Shared() {
    if (wakeFd >= 0) close(wakeFd);
  }
  // Runs `task` on the bus thread (with nullptr when there is no bus); false when the thread has
  // ended, and the task is then not run.
  bool post(Task task) {
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      tasks.push_back(std::move(task));
    }
    wake();
    return true;
  }
  void wake() {
    const std::uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) {
      // The counter cannot overflow in practice; the thread also wakes on bus traffic.
    }
  }
};

// Touched only by the bus thread.
struct LogindPowerManager::BusState {
  sd_bus* bus = nullptr;
  sd_bus_slot* sleepMatch = nullptr;
  int delayFd = -1;
  // Advanced by every sleep, wake, start and stop: a willSleep that completes after the machine
  // already woke must not drop the delay inhibitor taken again for the next sleep.
  std::uint64_t cycle = 0;
  std::optional<asio::any_io_executor> executor;
  std::function<asio::awaitable<void>()> willSleep;
  std::function<void()> didWake;
  std::vector<bool> prepareForSleep;  // signal arguments, handled after sd_bus_process

  ~BusState() {
    releaseDelay();
    sd_bus_slot_unref(sleepMatch);
    if (bus) sd_bus_flush_close_unref(bus);
  }
  void takeDelay() {
    if (delayFd < 0) delayFd = inhibit(bus, "sleep", kSleepReason, "delay");
  }
  void releaseDelay() {
    if (delayFd >= 0) close(delayFd);
    delayFd = -1;
  }
};

namespace {

// Parameters by value: the coroutine outlives the bus thread's state and maybe the manager.
template <class Shared, class Task>
asio::awaitable<void> prepareForSleep(std::function<asio::awaitable<void>()> willSleep,
                                      std::weak_ptr<Shared> weakShared, Task releaseDelay) {
  try {
    co_await willSleep();
  } catch (const std::exception& e) {
    logger().error("Preparing for sleep failed: %s", e.what());
  }
  if (auto shared = weakShared.lock()) shared->post(std::move(releaseDelay));
}

}  // namespace

LogindPowerManager::LogindPowerManager() : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([this] {
    {
      BusState state;
      const int r = sd_bus_open_system(&state.bus);
      if (r < 0) {
        logger().info("System bus unavailable (%s): no sleep or idle inhibitor", std::strerror(-r));
        state.bus = nullptr;
      } else {
        sd_bus_set_method_call_timeout(state.bus, kCallTimeoutUsec);
        run(state);
      }
    }
    std::deque<Shared::Task> rest;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->ended = true;
      rest.swap(shared_->tasks);
    }
    for (auto& task : rest) task(nullptr);
  });
}

LogindPowerManager::~LogindPowerManager() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopRequested = true;
  }
  shared_->wake();
  thread_.join();
}

std::unique_ptr<PowerAssertion> LogindPowerManager::preventIdleSystemSleep(
    const std::string& reason) {
  auto granted = std::make_shared<std::promise<int>>();
  auto fd = granted->get_future();
  if (!shared_->post([granted, reason](BusState* state) {
        granted->set_value(state ? inhibit(state->bus, "idle", reason, "block") : -1);
      }))
    return nullptr;
  const int descriptor = fd.get();
  if (descriptor < 0) return nullptr;
  return std::make_unique<InhibitorAssertion>(descriptor);
}

void LogindPowerManager::start(asio::any_io_executor executor,
                               std::function<asio::awaitable<void>()> willSleep,
                               std::function<void()> didWake) {
  shared_->post([executor = std::move(executor), willSleep = std::move(willSleep),
                 didWake = std::move(didWake)](BusState* state) mutable {
    if (!state) return;
    state->executor = std::move(executor);
    state->willSleep = std::move(willSleep);
    state->didWake = std::move(didWake);
    ++state->cycle;
    if (!state->sleepMatch) {
      const int r =
          sd_bus_match_signal(state->bus, &state->sleepMatch, kService, kPath, kManager,
                              "PrepareForSleep", recordPrepareForSleep, &state->prepareForSleep);
      if (r < 0) logger().warning("Cannot follow logind's sleep signal: %s", std::strerror(-r));
    }
    state->takeDelay();
  });
}

void LogindPowerManager::stop() {
  shared_->post([](BusState* state) {
    if (!state) return;
    state->executor.reset();
    state->willSleep = nullptr;
    state->didWake = nullptr;
    ++state->cycle;
    state->sleepMatch = sd_bus_slot_unref(state->sleepMatch);
    state->releaseDelay();
  });
}

void LogindPowerManager::run(BusState& state) {
  for (;;) {
    int r;
    while ((r = sd_bus_process(state.bus, nullptr)) > 0) {
    }
    if (r < 0) {
      logger().warning("System bus connection ended (%s)", std::strerror(-r));
      return;
    }
    for (const bool sleeping : std::exchange(state.prepareForSleep, {})) {
      if (!state.executor) continue;
      const std::uint64_t cycle = ++state.cycle;
      if (sleeping) {
        logger().info("The system is about to sleep; holding it until hosting has stopped");
        asio::co_spawn(*state.executor,
                       prepareForSleep(state.willSleep, std::weak_ptr<Shared>(shared_),
                                       Shared::Task([cycle](BusState* s) {
                                         if (!s || s->cycle != cycle) return;
                                         s->releaseDelay();
                                         logger().info("Ready for sleep");
                                       })),
                       asio::detached);
      } else {
        logger().info("The system resumed from sleep");
        state.takeDelay();
        asio::post(*state.executor, state.didWake);
      }
    }
    std::deque<Shared::Task> tasks;
    bool stopRequested;
    {
      std::lock_guard lock(shared_->mutex);
      tasks.swap(shared_->tasks);
      stopRequested = shared_->stopRequested;
    }
    for (auto& task : tasks) task(&state);
    if (stopRequested) return;
    // A task's bus call may have read signals into the queue: process them before sleeping.
    if (!tasks.empty()) continue;

    const BusWait waited = waitForBus(state.bus, shared_->wakeFd);
    if (waited == BusWait::failed) return;
    if (waited == BusWait::woken) {
      std::uint64_t count = 0;
      if (read(shared_->wakeFd, &count, sizeof count) < 0) {
        // EAGAIN: another wake-up was read already.
      }
    }
  }
}

}  // namespace norvane
