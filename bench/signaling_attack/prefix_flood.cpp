#include "prefix_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>

namespace norvane::bench {

using namespace std::chrono_literals;

namespace {

// Whether a connection from `source` to a listener of our own on ::1 arrives from `source`.
bool arrivesFrom(const std::string& source, std::string& why) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof at;
  sockaddr_in6 from{};
  from.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
  bool ok = false;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    why = "no listener on ::1";
  } else if (::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    why = "cannot bind " + source;
  } else if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    why = "cannot connect from " + source;
  } else {
    sockaddr_in6 peer{};
    length = sizeof peer;
    const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET6, &peer.sin6_addr, text, sizeof text);
    ok = accepted >= 0 && std::memcmp(&peer.sin6_addr, &from.sin6_addr, 16) == 0;
    if (!ok) why = std::string("the connection arrived from ") + text;
    if (accepted >= 0) ::close(accepted);
  }
  ::close(client);
  ::close(listener);
  return ok;
}

}  // namespace

std::string PrefixFlood::Tally::describe() const {
  char text[320];
  std::snprintf(text, sizeof text,
                "%ju connections tried, %ju could not connect; of the others %ju could not send "
                "everything, %ju had a busy answer, %ju an answer, %ju were closed by the host "
                "without a reply, %ju still open without a reply when let go",
                attempted, connectFailed, sendFailed, busy, answered, closedByHost, open);
  return text;
}

bool PrefixFlood::makePrefixUsable(std::string& why) {
  // Replies to the /64 are delivered here (a local route), and a socket may bind any address of
  // it though no interface carries it; both only in this network namespace.
  if (std::system("ip -6 route replace local fd00::/48 dev lo") != 0) {
    why = "ip -6 route failed";
    return false;
  }
  std::ofstream("/proc/sys/net/ipv6/ip_nonlocal_bind") << "1\n";
  std::mt19937_64 random(std::random_device{}());
  return arrivesFrom(randomAddress(random), why);
}

std::string PrefixFlood::randomAddress(std::mt19937_64& random, unsigned subnet) {
  in6_addr address{};
  address.s6_addr[0] = 0xfd;
  address.s6_addr[6] = static_cast<std::uint8_t>(subnet >> 8);
  address.s6_addr[7] = static_cast<std::uint8_t>(subnet);
  const std::uint64_t host = random();
  for (int i = 0; i < 8; ++i) address.s6_addr[8 + i] = static_cast<std::uint8_t>(host >> (8 * i));
  char text[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &address, text, sizeof text);
  return text;
}

PrefixFlood::PrefixFlood(std::vector<std::shared_ptr<const e2e::SignalingStranger>> strangers,
                         std::uint16_t port, int threads, Payload payload, double perSecond,
                         std::size_t keptOpen)
    : strangers_(std::move(strangers)),
      port_(port),
      payload_(std::move(payload)),
      perSecond_(perSecond / threads),
      keptOpen_(keptOpen) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
}

PrefixFlood::~PrefixFlood() {
  stop();
}

void PrefixFlood::stop() {
  stop_ = true;
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

PrefixFlood::Tally PrefixFlood::tally() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

bool PrefixFlood::settleIfDone(e2e::StrangerConnection& connection) {
  const auto reply = connection.awaitReply(0ms);
  if (reply == e2e::StrangerConnection::Reply::none) return false;
  count(reply);
  return true;
}

void PrefixFlood::settle(e2e::StrangerConnection& connection) {
  count(connection.awaitReply(0ms));
}

void PrefixFlood::count(e2e::StrangerConnection::Reply reply) {
  std::lock_guard lock(mutex_);
  switch (reply) {
    case e2e::StrangerConnection::Reply::busy:
      ++tally_.busy;
      break;
    case e2e::StrangerConnection::Reply::answer:
      ++tally_.answered;
      break;
    case e2e::StrangerConnection::Reply::closed:
      ++tally_.closedByHost;
      break;
    case e2e::StrangerConnection::Reply::none:
      ++tally_.open;
      break;
  }
}

void PrefixFlood::run(int thread) {
  constexpr int kSweepEvery = 32;
  std::mt19937_64 random(std::random_device{}() + static_cast<unsigned>(thread));
  std::deque<std::unique_ptr<e2e::StrangerConnection>> open;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; !stop_; ++n) {
    if (perSecond_ > 0) {
      std::this_thread::sleep_until(start +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>((n - 1) / perSecond_)));
    }
    const auto& stranger = strangers_[nextConnection_++ % strangers_.size()];
    auto connection = stranger->connect(randomAddress(random), port_, 1000ms);
    {
      std::lock_guard lock(mutex_);
      ++tally_.attempted;
      if (!connection) ++tally_.connectFailed;
    }
    if (!connection) continue;
    const std::string bytes = payload_ ? payload_(*connection) : std::string();
    if (!bytes.empty() && !connection->sendBytes(bytes)) {
      std::lock_guard lock(mutex_);
      ++tally_.sendFailed;
    }
    open.push_back(std::move(connection));
    if (n % kSweepEvery == 0) {
      // What the host has answered or closed is done with.
      std::erase_if(open, [this](const auto& c) { return settleIfDone(*c); });
    }
    if (open.size() > keptOpen_) {
      settle(*open.front());
      open.pop_front();
    }
  }
  for (auto& connection : open) settle(*connection);
}

}  // namespace norvane::bench
