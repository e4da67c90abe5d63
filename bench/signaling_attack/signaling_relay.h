#pragma once

// Stands between the trusted client and the host's signaling port and keeps the client's first
// frame (its offer) as it went to the host: what an observer of plain-TCP signaling on a shared
// network has. It may rewrite that frame on its way (a client whose clock runs ahead). It relays
// one client connection, to the host as the client itself would come: from 127.0.0.1, or from a
// source address of the caller's choosing (a client on an address the host has never seen).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace norvane::bench {

class SignalingRelay {
 public:
  using Clock = std::chrono::steady_clock;
  // The client's first frame (length header and body) in, the frame to send the host out.
  using Rewrite = std::function<std::string(const std::string& frame)>;

  // `source`: the address the host sees the client come from (127.x.y.z, or an IPv6 address this
  // network namespace lets a socket bind, which then reaches the host on ::1); empty: 127.0.0.1.
  explicit SignalingRelay(std::uint16_t hostPort, Rewrite rewrite = {}, std::string source = "");
  ~SignalingRelay();
  SignalingRelay(const SignalingRelay&) = delete;
  SignalingRelay& operator=(const SignalingRelay&) = delete;

  // Where the client connects (127.0.0.1); 0 when the relay could not listen.
  std::uint16_t port() const { return port_; }
  // The first frame as the host got it, once it went.
  std::optional<std::string> firstFrame() const;
  Clock::time_point firstFrameSentAt() const;
  // When the host ended the client's connection, if it did; the relay then ends it too.
  std::optional<Clock::time_point> hostClosedAt() const;

 private:
  void run(int listener, std::uint16_t hostPort);
  void pump(int client, int host);

  const Rewrite rewrite_;
  const std::string source_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::optional<std::string> firstFrame_;
  Clock::time_point firstFrameSentAt_;
  std::optional<Clock::time_point> hostClosedAt_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace norvane::bench
