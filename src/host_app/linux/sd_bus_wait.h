#pragma once

// The wait of a thread that owns sd-bus connections: until a bus has something to do (or its
// own deadline for a pending call passes) or another descriptor (a stop or wake-up eventfd)
// becomes readable. For the module's .cpp files; it includes sd-bus.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace norvane {

// How long a bus call waits for its reply: the services the module calls answer at once, and one
// that does not must not hold the caller (or a stop) for sd-bus's default 25 s.
inline constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

enum class BusWait { ready, woken, failed };

// Milliseconds until the bus's own deadline, -1 when it has none.
inline int busTimeoutMs(sd_bus* bus) {
  std::uint64_t usec = 0;
  if (sd_bus_get_timeout(bus, &usec) < 0 || usec == UINT64_MAX) return -1;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t nowUsec = static_cast<std::uint64_t>(ts.tv_sec) * 1000000 +
                                static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
  return usec > nowUsec ? static_cast<int>((usec - nowUsec + 999) / 1000) : 0;
}

// As waitForBus(), over two buses; `second` may be null (only `first` is waited on).
// `woken`: `otherFd` is readable (the caller reads or acts on it); `failed`: poll itself failed.
inline BusWait waitForBuses(sd_bus* first, sd_bus* second, int otherFd) {
  // poll() skips an entry whose descriptor is negative.
  pollfd fds[3] = {{sd_bus_get_fd(first), static_cast<short>(sd_bus_get_events(first)), 0},
                   {-1, 0, 0},
                   {otherFd, POLLIN, 0}};
  int timeoutMs = busTimeoutMs(first);
  if (second) {
    fds[1] = {sd_bus_get_fd(second), static_cast<short>(sd_bus_get_events(second)), 0};
    const int secondMs = busTimeoutMs(second);
    if (secondMs >= 0) timeoutMs = timeoutMs < 0 ? secondMs : std::min(timeoutMs, secondMs);
  }
  if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR) return BusWait::failed;
  return (fds[2].revents & POLLIN) ? BusWait::woken : BusWait::ready;
}

inline BusWait waitForBus(sd_bus* bus, int otherFd) {
  return waitForBuses(bus, nullptr, otherFd);
}

}  // namespace norvane
