/*
 * Lets tests run two whole session managers against each other within one process. The order is
 * negotiate, which yields the host's port, then connectClient with that port or with the port of a
 * FrameRelay in front of it, then authenticateClient; each step needs what the one before it
 * stored or set up. Manager coroutines run on the pools while the test thread blocks on their
 * futures, on event streams or on polled predicates. Frames read by hand go through poll with a
 * timeout, so a lost one shows up as an empty result.
 */
#pragma once

// A host and a client session manager joined over 127.0.0.1, a frame-aware relay that can drop
// or hold back what the host sends, and a raw TCP peer that speaks the framing by hand.

#include <gtest/gtest.h>
#include <poll.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "async/executors.h"
#include "manager_test_support.h"
#include "transport/lan_peer_connection.h"
#include "transport/lan_session_descriptor.h"
#include "transport/webrtc_session_manager.h"

namespace norvane::loopback {

using namespace std::chrono_literals;

// Polls every 2 ms on the calling thread, for conditions that nothing signals. The clock is looked
// at after the predicate has failed, so the predicate runs at least once.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 60s) {  // a hang guard
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Reads exactly `size` bytes unless nothing arrives within `timeout`.
inline bool readWithTimeout(int fd, std::uint8_t* out, std::size_t size,
                            std::chrono::milliseconds timeout) {
  std::size_t got = 0;
  while (got < size) {
    // The timeout applies to each wait and not to the whole read: five bytes arriving one by one
    // under a 1 s timeout may take almost 5 s. A timeout, an end of stream and an error all return
    // false, and bytes read until then are gone from the stream.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

struct RawFrame {
  std::uint8_t tag;
  Bytes payload;
};

inline std::optional<RawFrame> readRawFrame(int fd, std::chrono::milliseconds timeout) {
  std::uint8_t header[LANFrameLimits::kHeaderSize];
  if (!readWithTimeout(fd, header, sizeof header, timeout)) return std::nullopt;
  // The bytes are widened before the shift, since a byte of 0x80 or more moved up by 24 would not
  // fit in an int. The bytes 00 01 00 02 give 65538.
  const std::uint32_t length = (std::uint32_t{header[1]} << 24) | (std::uint32_t{header[2]} << 16) |
                               (std::uint32_t{header[3]} << 8) | header[4];
  RawFrame frame{header[0], Bytes(length)};
  if (length > 0 && !readWithTimeout(fd, frame.payload.data(), length, timeout))
    return std::nullopt;
  return frame;
}

// A TCP peer driven by hand, for connections the client manager would never make.
class RawPeer {
 public:
  // Connects at once and throws if the port refuses. The context is declared before the socket
  // because the socket is built on it.
  explicit RawPeer(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void sendFrame(std::uint8_t tag, const Bytes& payload) {
    const Bytes frame = encodeLANFrame(tag, payload.data(), payload.size());
    asio::write(socket_, asio::buffer(frame));
  }
  std::optional<RawFrame> readFrame(std::chrono::milliseconds timeout = 3s) {
    return readRawFrame(socket_.native_handle(), timeout);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// Sits between the client and the host. Client-to-host bytes pass unchanged; host-to-client
// frames pass through `filter` (false drops the frame) and stop flowing while paused.
class FrameRelay {
 public:
  using Filter = std::function<bool(std::uint8_t tag, const Bytes& payload)>;

  explicit FrameRelay(std::uint16_t hostPort)
      : hostPort_(hostPort), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The acceptor is already listening, so port() is valid and a client can connect before this
    // thread gets to run. Starting it in the body matters, because it uses members declared after
    // acceptThread_.
    acceptThread_ = std::thread([this] { acceptOne(); });
  }
  ~FrameRelay() {
    // The flag is set first, so that threads woken by the next steps see it. resume() releases a
    // pump that waits in a pause, and the shutdowns end blocking socket calls while leaving the
    // descriptors open for threads that still use them.
    stopping_ = true;
    resume();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    for (auto* s : {&client_, &upstream_}) {
      if (*s) ::shutdown((*s)->native_handle(), SHUT_RDWR);
    }
    // Joined before the pumps because acceptOne fills pumps_; the vector is final once that thread
    // has ended.
    acceptThread_.join();
    for (auto& t : pumps_) t.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void setFilter(Filter filter) {
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
  }
  // The flag is checked between frames. A pump already waiting for the host's next frame still
  // forwards that one, and stops before the one after it.
  void pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    resumed_.notify_all();
  }

 private:
  // Serves a single client. The connection to the host is opened after that client has arrived,
  // and the pumps start once both sockets exist, so they can use them without checking.
  void acceptOne() {
    asio::error_code ec;
    client_.emplace(io_);
    acceptor_.accept(*client_, ec);
    if (ec || stopping_) return;
    upstream_.emplace(io_);
    upstream_->connect({asio::ip::make_address("127.0.0.1"), hostPort_}, ec);
    if (ec) return;
    pumps_.emplace_back([this] { pumpClientToHost(); });
    pumps_.emplace_back([this] { pumpHostToClient(); });
  }
  void pumpClientToHost() {
    std::uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(client_->native_handle(), buffer, sizeof buffer, 0);
      // MSG_NOSIGNAL turns a write to a closed host connection into an error instead of a SIGPIPE
      // that would end the test process. Shutting down upstream afterwards ends the other pump's
      // read, so the two directions stop together.
      if (n <= 0 || ::send(upstream_->native_handle(), buffer, static_cast<std::size_t>(n),
                           MSG_NOSIGNAL) != n)
        break;
    }
    ::shutdown(upstream_->native_handle(), SHUT_RDWR);
  }
  void pumpHostToClient() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Waiting before the read leaves the host's data in the socket buffers, so a long pause
        // makes the host's own writes back up.
        resumed_.wait(lock, [&] { return !paused_; });
      }
      // An end of stream, an error or 60 s without data from the host ends the relaying.
      auto frame = readRawFrame(upstream_->native_handle(), 60s);
      if (!frame || stopping_) break;
      // The filter is copied under the lock and called outside it, so it may itself call pause or
      // setFilter without deadlocking. A filter set later applies from the next frame read.
      Filter filter;
      {
        std::lock_guard lock(mutex_);
        filter = filter_;
      }
      if (filter && !filter(frame->tag, frame->payload)) continue;
      const Bytes bytes = encodeLANFrame(frame->tag, frame->payload.data(), frame->payload.size());
      asio::error_code ec;
      asio::write(*client_, asio::buffer(bytes), ec);
      if (ec) break;
    }
    ::shutdown(client_->native_handle(), SHUT_RDWR);
  }

  const std::uint16_t hostPort_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> client_, upstream_;
  std::thread acceptThread_;
  std::vector<std::thread> pumps_;
  std::atomic<bool> stopping_{false};
  // Guards paused_ and filter_. stopping_ is atomic because it is read without this lock.
  std::mutex mutex_;
  std::condition_variable resumed_;
  bool paused_ = false;
  Filter filter_;
};

// A host manager and a client manager on their own I/O pools.
class LoopbackSession {
  // First, so they outlive the managers whose tasks they run.
  IoPool hostPool_{2, "host-io"};
  IoPool clientPool_{2, "client-io"};

 public:
  static constexpr const char* kToken =
      "8f3a1c5e7b9d2f4a6c8e0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a";

  LoopbackSession() {
    hostProvider_ = std::make_shared<LANPeerConnectionProvider>(hostPool_.executor());
    clientProvider_ = std::make_shared<LANPeerConnectionProvider>(clientPool_.executor());
    clientProvider_->setRemoteHost("127.0.0.1");
    host = WebRTCSessionManager::create(hostProvider_, WebRTCConfiguration::lanDefault,
                                        hostPool_.executor());
    client = WebRTCSessionManager::create(clientProvider_, WebRTCConfiguration::lanDefault,
                                          clientPool_.executor());
    // Both streams are taken before a session exists, so the first controlAuth and the promotion
    // after it are there to be read.
    hostMessages = host->receiveDataMessages();
    promotions = host->connectionPromotions();
  }
  // A test may have closed either side already, so closeSession has to put up with a second call.
  ~LoopbackSession() {
    closeHost();
    closeClient();
  }
  void closeHost() { spawn(hostPool_.executor(), host->closeSession()).get(); }
  void closeClient() { spawn(clientPool_.executor(), client->closeSession()).get(); }

  // Negotiates as the session coordinator and the client would; returns the host's data port.
  std::uint16_t negotiate(bool fragmentation, bool fec) {
    host->configureVideoTransport(fragmentation, fec);
    // The guard gets the same session ID and token that authenticateClient sends, so the client's
    // proof matches.
    host->configureControlChannelGuard(
        std::make_shared<ControlChannelGuard>(sessionID, std::string(kToken)));
    spawn(hostPool_.executor(), host->prepareSession(sessionID, WebRTCSessionRole::host)).get();
    spawn(clientPool_.executor(), client->prepareSession(sessionID, WebRTCSessionRole::client))
        .get();
    const auto offer =
        spawn(clientPool_.executor(),
              client->createOffer(sessionID, StreamQualityPreset::balanced, std::nullopt))
            .get();
    answer = spawn(hostPool_.executor(), host->applyRemoteOffer(offer)).get();
    return LANSessionDescriptor::decoded(answer.sdp).value().dataPort.value();
  }

  // The client connects to `port` (the host's, or a relay's in front of it).
  void connectClient(std::uint16_t port) {
    // Changes the port in a copy. The stored answer keeps the host's own port, so the client can
    // be pointed somewhere else again later.
    auto descriptor = LANSessionDescriptor::decoded(answer.sdp).value();
    descriptor.dataPort = port;
    SessionAnswerMessage redirected = answer;
    redirected.sdp = descriptor.encoded();
    spawn(clientPool_.executor(), client->applyRemoteAnswer(redirected)).get();
    // Waits for both ends, since the host may report connected before the client's channel is
    // open. A failed ASSERT leaves just this function, so the caller has to check for it.
    ASSERT_TRUE(waitUntil([&] {
      return host->connectionState() == ConnectionState::connected &&
             client->dataChannelState() == DataChannelState::open;
    }));
  }

  // The client proves the session token; the test stands in for the router and promotes the
  // connection that carried it. Returns that connection's generation.
  std::uint64_t authenticateClient() {
    ControlChannelAuthMessage auth{sessionID, kToken};
    client->sendDataMessage(DataChannelEnvelope::controlAuth(auth));
    return promoteOnValidAuth();
  }
  // Skips other kinds of message and proofs with a different token, and each wait gets a fresh 5
  // s. If nothing arrives in time it records a failure and returns 0.
  std::uint64_t promoteOnValidAuth() {
    for (;;) {
      auto message = hostMessages.nextBlocking(5s);
      if (!message) {
        ADD_FAILURE() << "no controlAuth arrived";
        return 0;
      }
      if (message->envelope.kind != DataChannelMessageKind::controlAuth) continue;
      if (message->envelope.decodeControlAuth().sessionToken != kToken) continue;
      EXPECT_TRUE(host->promoteConnection(message->connectionGeneration));
      // Waits for the announcement as well as the promotion itself. Taking it off the stream here
      // also keeps a later call from reading this generation as its own.
      const auto promoted = promotions.nextBlocking(5s);
      EXPECT_EQ(promoted, message->connectionGeneration);
      return message->connectionGeneration;
    }
  }

  const Uuid sessionID = Uuid::random();
  std::shared_ptr<WebRTCSessionManager> host, client;
  EventStream<ReceivedDataMessage> hostMessages;
  EventStream<std::uint64_t> promotions;
  // Filled by negotiate and read by connectClient, which cannot work before it.
  SessionAnswerMessage answer;

 private:
  std::shared_ptr<LANPeerConnectionProvider> hostProvider_, clientProvider_;
};

using manager_test::testFrame;

}  // namespace norvane::loopback
