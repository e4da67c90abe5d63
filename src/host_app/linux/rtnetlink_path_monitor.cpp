/*
 * Follows link, address and route changes through a netlink socket and delivers a freshly computed
 * path after them. Starting posts a task that opens the socket, delivers the first path and waits
 * for messages; each wake drains the socket and, if a change was among the messages, makes sure
 * one delayed re-read is pending. The messages only say that something changed: the path is
 * computed from the whole interface list. Pending handlers share ownership of the state, so it can
 * outlive the monitor; cancelling sets a flag and closes the socket on the executor.
 */
#include "host_app/linux/rtnetlink_path_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include "logging/logger.h"

namespace norvane {

namespace {

const Logger& log() {
  static const Logger logger("com.quellbrook.host", "Network");
  return logger;
}

bool isChangeMessage(std::uint16_t type) {
  switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Everything here runs on the executor given to start(), except `cancelled`.
struct RtnetlinkPathMonitor::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor executor, TimerSource* timers, EntryReader readEntries,
        std::function<void(NetworkPath)> handler)
      : executor(std::move(executor)),
        timers(timers),
        readEntries(std::move(readEntries)),
        handler(std::move(handler)) {
    if (!this->timers) {
      ownTimers = std::make_unique<SteadyTimerSource>(this->executor);
      this->timers = ownTimers.get();
    }
  }

  void begin(int fd) {
    // Cancelled before the posted task ran: no descriptor object owns fd yet, so it is closed by
    // hand. The same holds below when assign fails.
    if (cancelled) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // Subscribed before the first read, so no change falls between the two.
    if (fd >= 0) {
      std::error_code ec;
      socket.emplace(executor);
      socket->assign(fd, ec);
      if (ec) {
        ::close(fd);
        socket.reset();
        log().warning("Network changes are not followed: %s", ec.message().c_str());
      }
    }
    // Runs without a socket too, so the handler still gets its first path; waitForMessages then
    // returns at once.
    deliver();
    waitForMessages();
  }

  void deliver() {
    if (cancelled) return;
    handler(computeNetworkPath(readEntries()));
  }

  void waitForMessages() {
    if (!socket || cancelled) return;
    // Waits for readiness only; drain does the reading and arms the next wait. The captured
    // pointer keeps State alive until the wait ends, which closing the socket brings about.
    socket->async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](const std::error_code& ec) {
                         if (ec || self->cancelled) return;
                         self->drain();
                       });
  }

  void drain() {
    bool changed = false;
    const int fd = socket->native_handle();
    // The bound keeps a flood of messages from holding the executor. Whatever is left keeps the
    // socket readable, so the next wait completes at once.
    for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n >= 0) {
        changed = changed || announcesChange(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == ENOBUFS) {
        // The kernel dropped notifications; which ones does not matter, a re-read covers them.
        log().debug("Route notifications overran the socket buffer; re-reading the interfaces");
        changed = true;
        continue;
      }
      log().error("Network changes are no longer followed: reading the route socket failed: %s",
                  std::strerror(errno));
      close();
      return;
    }
    // A change that arrives while a re-read is pending does not push it back, so a steady stream
    // of changes can't postpone delivery for ever.
    if (changed && !recompute.isPending()) {
      recompute = timers->schedule(kCoalesceDelay, executor, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deliver();
      });
    }
    waitForMessages();
  }

  void close() {
    recompute.cancel();
    if (socket) {
      std::error_code ignored;
      socket->close(ignored);
      socket.reset();
    }
  }

  asio::any_io_executor executor;
  std::unique_ptr<SteadyTimerSource> ownTimers;  // when none was injected
  TimerSource* timers;
  EntryReader readEntries;
  std::function<void(NetworkPath)> handler;
  std::atomic<bool> cancelled{false};
  std::optional<asio::posix::stream_descriptor> socket;
  // Declared after ownTimers and so destroyed before it, while the timer source it came from still
  // exists.
  TimerHandle recompute;  // the pending coalesced re-read
  // Route notifications are small; a larger datagram is truncated, and its cut-off last message
  // fails the length check.
  alignas(nlmsghdr) std::array<std::uint8_t, 16384> buffer{};
};

RtnetlinkPathMonitor::RtnetlinkPathMonitor()
    : timers_(nullptr), readEntries_(readInterfaceEntries), openSocket_(openRouteSocket) {}

RtnetlinkPathMonitor::RtnetlinkPathMonitor(TimerSource& timers, EntryReader readEntries,
                                           SocketOpener openSocket)
    : timers_(&timers), readEntries_(std::move(readEntries)), openSocket_(std::move(openSocket)) {}

RtnetlinkPathMonitor::~RtnetlinkPathMonitor() {
  cancel();
}

void RtnetlinkPathMonitor::start(asio::any_io_executor executor,
                                 std::function<void(NetworkPath)> handler) {
  if (state_) return;
  state_ = std::make_shared<State>(executor, timers_, readEntries_, std::move(handler));
  asio::post(executor, [state = state_, open = openSocket_] {
    const int fd = open();
    if (fd < 0)
      log().warning("Network changes are not followed: cannot open a route netlink socket: %s",
                    std::strerror(errno));
    state->begin(fd);
  });
}

void RtnetlinkPathMonitor::cancel() {
  if (!state_) return;
  // The flag goes first because close() may run later on the executor; until then deliver and the
  // wait handler check it.
  state_->cancelled = true;
  asio::dispatch(state_->executor, [state = state_] { state->close(); });
}

int RtnetlinkPathMonitor::openRouteSocket() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, which start() logs after a failed open.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool RtnetlinkPathMonitor::announcesChange(const std::uint8_t* data, std::size_t size) {
  // NLMSG_OK's checks, on a copy of each header so that any alignment of `data` is fine.
  std::size_t offset = 0;
  while (offset + sizeof(nlmsghdr) <= size) {
    nlmsghdr header;
    std::memcpy(&header, data + offset, sizeof header);
    // A length below the 16-byte header could stop the walk from advancing, and one past the end
    // would reach beyond the data.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - offset) return false;
    if (isChangeMessage(header.nlmsg_type)) return true;
    // Messages are padded to 4 bytes: after one of 30 bytes the next starts at 32. If 30 was also
    // the whole size, 32 + 16 exceeds it and the loop ends.
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return false;
}

}  // namespace norvane
