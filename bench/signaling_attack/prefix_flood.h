#pragma once

// Connections to the host from random addresses of one IPv6 /64 (fd00::/64), as a device with a
// /64 of its own can make them, from a few threads at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/app/signaling_stranger.h"

namespace norvane::bench {

class PrefixFlood {
 public:
  // What the connections met, as the attacker sees it.
  struct Tally {
    std::uint64_t attempted = 0;
    std::uint64_t connectFailed = 0;  // refused, or not accepted within a second
    std::uint64_t sendFailed = 0;
    std::uint64_t busy = 0;          // a host-busy message came
    std::uint64_t answered = 0;      // an answer came (a stranger should never get one)
    std::uint64_t closedByHost = 0;  // closed without a reply
    std::uint64_t open = 0;          // still open without a reply when let go
    std::string describe() const;
  };
  // Bytes for a new connection to send at once (nothing: a bare connect).
  using Payload = std::function<std::string(e2e::StrangerConnection&)>;

  // Makes every address of fd00::/48 (fd00::/64 and its neighbour /64s) a source this network
  // namespace (a private one) can bind and be answered at on loopback, and checks that a
  // connection from one arrives with its address. False, with what failed in `why`, when it
  // cannot.
  static bool makePrefixUsable(std::string& why);
  // A random address of fd00:0:0:`subnet`::/64 (subnet 0: fd00::/64).
  static std::string randomAddress(std::mt19937_64& random, unsigned subnet = 0);

  // Starts `threads` threads connecting to the host's `port` on ::1 one connection after another
  // (`perSecond` in all, evenly; 0: as fast as they go), each connection signing with the next of
  // `strangers` in turn and sending what `payload` makes. Each thread keeps its connections open
  // until the host answers or closes them (at most `keptOpen`, the oldest let go first).
  PrefixFlood(std::vector<std::shared_ptr<const e2e::SignalingStranger>> strangers,
              std::uint16_t port, int threads, Payload payload, double perSecond = 0,
              std::size_t keptOpen = 1000);
  ~PrefixFlood();
  PrefixFlood(const PrefixFlood&) = delete;
  PrefixFlood& operator=(const PrefixFlood&) = delete;

  // Stops the threads and lets their connections go; the tally is final after it.
  void stop();
  Tally tally() const;

 private:
  void run(int thread);
  // Counts what became of a connection about to be let go.
  void settle(e2e::StrangerConnection& connection);
  // Counts it and says so when the host has answered or closed it.
  bool settleIfDone(e2e::StrangerConnection& connection);
  void count(e2e::StrangerConnection::Reply reply);

  const std::vector<std::shared_ptr<const e2e::SignalingStranger>> strangers_;
  const std::uint16_t port_;
  const Payload payload_;
  const double perSecond_;
  const std::size_t keptOpen_;
  std::atomic<std::uint64_t> nextConnection_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Tally tally_;
  std::vector<std::thread> threads_;
};

}  // namespace norvane::bench
