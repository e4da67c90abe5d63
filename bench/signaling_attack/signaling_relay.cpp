#include "signaling_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norvane::bench {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  return at;
}

bool sendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A connection to the host's `port` on loopback from `source` (see the header); -1 when none.
int connectToHost(const std::string& source, std::uint16_t port) {
  const bool v6 = source.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool ok;
  if (v6) {
    const int on = 1;
    ::setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on);
    sockaddr_in6 from{}, to{};
    from.sin6_family = to.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(port);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
         ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  } else {
    sockaddr_in from = loopback(0);
    if (!source.empty()) ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    const sockaddr_in to = loopback(port);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
         ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  if (ok) return fd;
  ::close(fd);
  return -1;
}

// The length of the whole frame at the front of `bytes`, or 0 while it is incomplete.
std::size_t wholeFrame(const std::string& bytes) {
  if (bytes.size() < 4) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                             (std::size_t{b[2]} << 8) | std::size_t{b[3]};
  return bytes.size() >= 4 + length ? 4 + length : 0;
}

}  // namespace

SignalingRelay::SignalingRelay(std::uint16_t hostPort, Rewrite rewrite, std::string source)
    : rewrite_(std::move(rewrite)), source_(std::move(source)) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = loopback(0);
  socklen_t length = sizeof at;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return;
  }
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this, listener, hostPort] { run(listener, hostPort); });
}

SignalingRelay::~SignalingRelay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> SignalingRelay::firstFrame() const {
  std::lock_guard lock(mutex_);
  return firstFrame_;
}

SignalingRelay::Clock::time_point SignalingRelay::firstFrameSentAt() const {
  std::lock_guard lock(mutex_);
  return firstFrameSentAt_;
}

std::optional<SignalingRelay::Clock::time_point> SignalingRelay::hostClosedAt() const {
  std::lock_guard lock(mutex_);
  return hostClosedAt_;
}

void SignalingRelay::run(int listener, std::uint16_t hostPort) {
  int client = -1;
  while (!stop_ && client < 0) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(listener);
  if (client < 0) return;
  const int host = connectToHost(source_, hostPort);
  if (host >= 0) pump(client, host);
  if (host >= 0) ::close(host);
  ::close(client);
}

void SignalingRelay::pump(int client, int host) {
  std::string held;  // the client's bytes until its first frame is whole
  bool firstSent = false;
  char buffer[65536];
  while (!stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {host, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    if (p[1].revents != 0) {
      const ssize_t n = ::recv(host, buffer, sizeof buffer, 0);
      if (n <= 0 || !sendAll(client, std::string(buffer, static_cast<std::size_t>(n)))) {
        if (n <= 0) {
          std::lock_guard lock(mutex_);
          hostClosedAt_ = Clock::now();
        }
        return;
      }
    }
    if (p[0].revents != 0) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      std::string bytes(buffer, static_cast<std::size_t>(n));
      if (!firstSent) {
        held += bytes;
        const std::size_t whole = wholeFrame(held);
        if (whole == 0) continue;
        const std::string frame = held.substr(0, whole);
        const std::string sent = rewrite_ ? rewrite_(frame) : frame;
        bytes = sent + held.substr(whole);
        held.clear();
        firstSent = true;
        std::lock_guard lock(mutex_);
        firstFrame_ = sent;
        firstFrameSentAt_ = Clock::now();
      }
      if (!sendAll(host, bytes)) return;
    }
  }
}

}  // namespace norvane::bench
