#pragma once

// The wait of a thread that owns an sd-bus connection: until the bus has something to do (or its
// own deadline for a pending call passes) or another descriptor (a stop or wake-up eventfd)
// becomes readable. For the module's .cpp files; it includes sd-bus.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace norvane {

enum class BusWait { ready, woken, failed };

// `woken`: `otherFd` is readable (the caller reads or acts on it); `failed`: poll itself failed.
inline BusWait waitForBus(sd_bus* bus, int otherFd) {
  pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                   {otherFd, POLLIN, 0}};
  std::uint64_t usec = 0;
  int timeoutMs = -1;
  if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t nowUsec = static_cast<std::uint64_t>(ts.tv_sec) * 1000000 +
                                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
    timeoutMs = usec > nowUsec ? static_cast<int>((usec - nowUsec + 999) / 1000) : 0;
  }
  if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return BusWait::failed;
  return (fds[1].revents & POLLIN) ? BusWait::woken : BusWait::ready;
}

}  // namespace norvane
