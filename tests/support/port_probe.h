#pragma once

// Waits until nothing listens on a loopback TCP port any more (a listener closes asynchronously).

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <thread>

namespace norvane::test_support {

inline bool waitUntilPortRefuses(std::uint16_t port,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  asio::io_context io;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    asio::ip::tcp::socket probe(io);
    asio::error_code ec;
    probe.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec == asio::error::connection_refused) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace norvane::test_support
